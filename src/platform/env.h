#pragma once
// Environment variables and the user's profile folder.  Reading is
// thread-safe as long as nothing sets variables concurrently (only tests do).

#include <optional>
#include <string>
#include <vector>

namespace varnok::platform::env {

// The value, or nullopt when unset.
std::optional<std::string> Lookup(const std::string& name);
// The value, or "" when unset.
std::string Get(const std::string& name);
// The process's environment as "NAME=value" entries, in its own order.
std::vector<std::string> List();
// The separator of folder lists such as PATH: ':' here, ';' on Windows.
char PathListSeparator();
// The current user's profile folder: $HOME, else the account database's
// home directory; "" when neither is known.
std::string ProfileDir();

}  // namespace varnok::platform::env
