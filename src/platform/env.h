#pragma once
// Environment variables and the user's profile folder.  Reading is
// thread-safe as long as nothing sets variables concurrently (only tests do).

#include <optional>
#include <string>

namespace varnok::platform::env {

// The value, or nullopt when unset.
std::optional<std::string> Lookup(const std::string& name);
// The value, or "" when unset.
std::string Get(const std::string& name);
// The current user's profile folder: $HOME, else the account database's
// home directory; "" when neither is known.
std::string ProfileDir();

}  // namespace varnok::platform::env
