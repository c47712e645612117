#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddDBCommands(cli::Command&) {}

}  // namespace varnok::cmd
