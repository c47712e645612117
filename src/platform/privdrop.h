#pragma once
// Giving up the superuser's rights for the account a folder belongs to.
//
// The superuser acting on a home that another account owns must not read,
// write or start anything there with its own rights: the owner controls
// every name in it (links, programs, PID files).  The program becomes that
// account for good before it touches the home, and keeps the superuser's
// rights only in a separate process for a step on the machine itself.
//
// Call these while the process has one thread: RunAs forks and runs C++
// code in the child.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/account.h"

namespace varnok::platform::privdrop {

// The account other than the superuser that a folder belongs to:
//  - the owner of the folder itself, not following a final link;
//  - for a link the superuser owns, the same rule applied to what it names
//    (a link owned by anyone else counts as that account's);
//  - for a missing folder, the owner of its nearest existing parent (the
//    folder will be made there, and that owner could swap it).
// None when that owner is the superuser, or on any other failure to learn
// it.  Never fails.
std::optional<account::Account> OwnerOtherThanRoot(const std::string& path);

// Becomes the account for good: its supplementary groups (those of its login
// name; only the primary group for an account without a name), then group
// and user IDs, real, effective and saved, so the superuser's rights cannot
// be taken back; HOME, USER and LOGNAME are set to the account's.  Fails
// ("become <name>: <cause>") when a step fails or the rights could be taken
// back; the process's IDs are then unspecified and it must exit.
Error Become(const account::Account& acc);

// Runs body in a child process that first becomes the account; standard
// streams are shared and flushed before the fork and when body returns.
// Returns body's result as the child's exit status (125 when becoming the
// account failed, after a message on standard error; 128 + the signal when
// a signal ended the child).  Fails only when the fork fails ("fork: ...").
Result<int> RunAs(const account::Account& acc, const std::function<int()>& body);

}  // namespace varnok::platform::privdrop
