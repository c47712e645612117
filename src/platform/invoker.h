#pragma once
// The account a run acts for.  An elevated run (the effective user is root
// and SUDO_UID, else PKEXEC_UID, names another account) still acts for the
// user who started it: what it creates in that user's folders is handed to
// that user, so the next unprivileged run can read and replace it.  On
// Windows, where elevation keeps the user's identity and files get their
// access list at creation, GiveToInvokingUser has nothing to do.
// Thread-safe: nothing is cached.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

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

// On an elevated run, gives path (never following a link) to the invoking
// user; otherwise does nothing.  Fails with the chown error.
Error GiveToInvokingUser(const std::string& path);

// MkdirAll that hands each folder it creates to the invoking user on an
// elevated run (folders that already existed are left alone).
Error MkdirAllForUser(const std::string& path, uint32_t mode);

}  // namespace varnok::platform::invoker
