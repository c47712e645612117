#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddEnvCommands(cli::Command&) {}

}  // namespace varnok::cmd
