#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddHostsCommand(cli::Command&) {}

}  // namespace varnok::cmd
