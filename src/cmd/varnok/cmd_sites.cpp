#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddSiteCommands(cli::Command&) {}

}  // namespace varnok::cmd
