#include "cmd/varnok/commands.h"

namespace varnok::cmd {

// Not built yet.
void AddTrustCommand(cli::Command&) {}

}  // namespace varnok::cmd
