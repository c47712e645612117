#include "certs/certs.h"
#include "cli/output.h"
#include "cmd/varnok/commands.h"
#include "cmd/varnok/helpers.h"

namespace varnok::cmd {

namespace {
bool g_machine = false;
}  // namespace

void AddTrustCommand(cli::Command& root) {
  auto trust = NewCommand(
      "trust", "Trust the Varnok certificate authority for HTTPS sites", "misc",
      "Create the local Varnok certificate authority if needed and add it to the\n"
      "current user's trusted root store, so browsers accept secured sites.\n\n"
      "--machine adds the existing CA to the machine store instead (requires admin;\n"
      "the installer uses it). It never creates a CA, so the key stays owned by the user.\n\n"
      "Examples:\n"
      "  varnok trust\n"
      "  varnok trust --machine",
      cli::ArgRule::None());
  trust->BoolFlag(&g_machine, "machine", "", "trust the existing CA machine-wide (requires admin)");
  trust->acts_elevated = [] { return g_machine; };
  trust->run = [](cli::Command&, const std::vector<std::string>&) -> Error {
    Error err = g_machine ? certs::TrustCA(true) : backend().TrustCA();
    if (err) return err;
    cli::Ok("Varnok certificate authority trusted");
    return Error();
  };
  root.Add(std::move(trust));
}

}  // namespace varnok::cmd
