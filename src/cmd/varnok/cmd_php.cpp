#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddPHPCommands(cli::Command&) {}

}  // namespace varnok::cmd
