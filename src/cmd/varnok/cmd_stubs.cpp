#include "cmd/varnok/commands.h"

// Command groups whose commands are registered as they are built.
namespace varnok::cmd {
void AddServiceCommands(cli::Command&) {}
void AddSiteCommands(cli::Command&) {}
void AddPHPCommands(cli::Command&) {}
void AddDBCommands(cli::Command&) {}
void AddEnvCommands(cli::Command&) {}
}  // namespace varnok::cmd
