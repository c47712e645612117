#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddSetupCommand(cli::Command&) {}

}  // namespace varnok::cmd
