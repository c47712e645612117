// The operations on other local stacks.

#include <algorithm>

#include "base/text.h"
#include "core/core.h"
#include "core/internal.h"
#include "external/detect.h"
#include "external/processes.h"
#include "services/services.h"

namespace varnok::core {

Result<std::vector<api::ExternalEnv>> Core::DetectEnvironments() { return external::Detect(); }

Result<std::vector<api::PortConflict>> Core::PortConflicts() {
  auto c = cfg();
  if (!c.ok()) return c.error();
  std::map<std::string, int64_t> ports = {{"apache", c->Ports.HTTP}, {"mysql", c->Ports.MySQL}};
  if (c->Ports.HTTPS != c->Ports.HTTP) ports["apache-https"] = c->Ports.HTTPS;
  auto conflicts = external::Conflicts(ports);
  // The home's own servers are known by their PID files also where the
  // system hides which process holds a socket (an httpd given the right to
  // bind low ports, whose descriptors its own account cannot read).
  std::vector<int> servers;
  for (const char* name : {"apache", "mysql"})
    if (auto state = serviceState(name); state.running) servers.push_back(state.pid);
  conflicts.erase(std::remove_if(conflicts.begin(), conflicts.end(),
                                 [&](const api::PortConflict& conflict) {
                                   return std::any_of(servers.begin(), servers.end(), [&](int pid) {
                                     return services::Listens(pid, static_cast<int>(conflict.Port));
                                   });
                                 }),
                  conflicts.end());
  for (auto& conflict : conflicts)
    if (conflict.Service == "apache-https") conflict.Service = "apache";
  return conflicts;
}

Error Core::StopEnvironment(const std::string& kind) {
  if (!envNames().count(kind)) return Error::Format("cannot stop {}", text::Quote(kind));
  return external::Stop(kind);
}

}  // namespace varnok::core
