#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddLogsCommand(cli::Command&) {}

}  // namespace varnok::cmd
