#pragma once
// The account that started an elevated run (the effective user is root and
// SUDO_UID, else PKEXEC_UID, names another account).  Only a name to show:
// what the superuser makes stays the superuser's, since a home another
// account owns is worked on as that account (cmd::ActOnHomeAsChosen), so
// whatever root writes lies in a place of root's own.
// Thread-safe: nothing is cached.

#include <cstdint>
#include <optional>
#include <string>

namespace varnok::platform::invoker {

struct Owner {
  uint32_t uid = 0;
  uint32_t gid = 0;  // the account's primary group (SUDO_GID when unknown)
  std::string name;  // "" when the account database does not know it
};

// The user who started an elevated run, or nullopt when the run is not
// elevated (not root, or no valid non-zero SUDO_UID/PKEXEC_UID).
std::optional<Owner> InvokingUser();

// The name of the account the run acts for: the invoking user's on an
// elevated run, else the effective user's; "" when unknown.
std::string UserName();

}  // namespace varnok::platform::invoker
