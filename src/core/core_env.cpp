// The operations on other local stacks.

#include "base/text.h"
#include "core/core.h"
#include "core/internal.h"
#include "external/detect.h"
#include "external/processes.h"

namespace varnok::core {

Result<std::vector<api::ExternalEnv>> Core::DetectEnvironments() { return external::Detect(); }

Result<std::vector<api::PortConflict>> Core::PortConflicts() {
  auto c = cfg();
  if (!c.ok()) return c.error();
  std::map<std::string, int64_t> ports = {{"apache", c->Ports.HTTP}, {"mysql", c->Ports.MySQL}};
  if (c->Ports.HTTPS != c->Ports.HTTP) ports["apache-https"] = c->Ports.HTTPS;
  auto conflicts = external::Conflicts(ports);
  for (auto& conflict : conflicts)
    if (conflict.Service == "apache-https") conflict.Service = "apache";
  return conflicts;
}

Error Core::StopEnvironment(const std::string& kind) {
  if (!envNames().count(kind)) return Error::Format("cannot stop {}", text::Quote(kind));
  return external::Stop(kind);
}

}  // namespace varnok::core
