#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddServiceCommands(cli::Command&) {}

}  // namespace varnok::cmd
