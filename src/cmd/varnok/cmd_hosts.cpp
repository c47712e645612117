#include <iostream>

#include "cli/output.h"
#include "cmd/varnok/commands.h"
#include "hosts/hosts.h"

namespace varnok::cmd {

void AddHostsCommand(cli::Command& root) {
  auto hosts_cmd = NewCommand("hosts", "Manage the Varnok block in the system hosts file", "misc",
                              "Manage the Varnok-managed block in " + hosts::HostsPath() +
                                  ".\nVarnok normally updates it automatically.",
                              cli::ArgRule::None());

  auto apply = NewCommand("apply", "Apply the pending hosts request (requires admin)", "",
                          "Apply the domains requested in run/hosts.json to the hosts file. Varnok runs\n"
                          "this elevated automatically when the helper service is unavailable.\n\n"
                          "Example:\n  varnok hosts apply",
                          cli::ArgRule::None());
  apply->acts_elevated = [] { return true; };
  apply->run = [](cli::Command&, const std::vector<std::string>&) -> Error {
    if (Error err = hosts::ApplyPending()) return err;
    cli::Ok("Hosts file updated");
    return Error();
  };

  auto clear = NewCommand("clear", "Remove all Varnok entries from the hosts file (requires admin)", "",
                          "Remove the Varnok block from the hosts file.\n\nExample:\n  varnok hosts clear",
                          cli::ArgRule::None());
  clear->acts_elevated = [] { return true; };
  clear->run = [](cli::Command&, const std::vector<std::string>&) -> Error {
    if (Error err = hosts::Apply({})) return err;
    cli::Ok("Varnok entries removed from the hosts file");
    return Error();
  };

  auto list = NewCommand("list", "List the domains in the Varnok hosts block", "",
                         "List the domains currently in the Varnok-managed hosts block.\n\nExample:\n"
                         "  varnok hosts list",
                         cli::ArgRule::None());
  list->run = [](cli::Command&, const std::vector<std::string>&) -> Error {
    auto domains = hosts::Current();
    if (!domains.ok()) return domains.error();
    if (domains->empty()) {
      std::cout << "No Varnok entries in " << hosts::HostsPath() << "\n";
      return Error();
    }
    for (const auto& d : *domains) std::cout << d << "\n";
    return Error();
  };

  hosts_cmd->Add(std::move(apply));
  hosts_cmd->Add(std::move(clear));
  hosts_cmd->Add(std::move(list));
  root.Add(std::move(hosts_cmd));
}

}  // namespace varnok::cmd
