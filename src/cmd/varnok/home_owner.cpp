// Which account a command works as.  Root running on a home another account
// owns (sudo -E, --home, an installer step) would otherwise run that
// account's programs, follow its links and signal the processes its PID
// files name, all with root's rights.

#include "cmd/varnok/commands.h"
#include "paths/paths.h"
#include "platform/account.h"
#include "platform/privdrop.h"

namespace varnok::cmd {

Error BecomeHomeOwner(const cli::Command& cmd) {
  if (!platform::account::IsSuperuser()) return Error();
  if (cmd.acts_elevated && cmd.acts_elevated()) return Error();
  auto owner = platform::privdrop::OwnerOtherThanRoot(paths::Home());
  if (!owner) return Error();
  return platform::privdrop::Become(*owner);
}

}  // namespace varnok::cmd
