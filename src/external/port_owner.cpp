// Who holds a TCP port, and which of the ports this system needs are held
// by other programs.

#include <algorithm>

#include "external/detect.h"
#include "external/external.h"
#include "external/internal.h"
#include "external/processes.h"
#include "platform/self.h"
#include "services/services.h"

namespace varnok::external {
namespace {

// Windows's kernel web listener (http.sys) holds ports under the System
// process; nothing else ever has this ID there.
constexpr int kWindowsSystemPID = 4;
constexpr int64_t kMaxPort = 65535;
constexpr const char* kSystemOwner =
    "System (http.sys: IIS / World Wide Web Publishing or another Windows web service)";

std::string ownerName(const Proc& p) {
  if (platform::self::IsWindows() && p.PID == kWindowsSystemPID) return kSystemOwner;
  return p.Name;
}

}  // namespace

std::optional<api::PortConflict> portOwnerIn(int64_t port, const std::vector<Proc>& snapshot, const RootsMap& roots) {
  api::PortConflict c;
  c.Port = port;
  for (const auto& p : snapshot) {
    if (std::find(p.Ports.begin(), p.Ports.end(), port) == p.Ports.end()) continue;
    c.Process = ownerName(p);
    c.Path = p.Exe;
    c.Env = classifyPath(p.Exe, roots);
    return c;
  }
  // A listener the table could not tie to a process (another account's):
  // the port probe still tells that it is taken.
  auto probe = services::PortInUse(static_cast<int>(port));
  if (!probe.in_use) return std::nullopt;
  c.Process = probe.owner;
  return c;
}

std::optional<api::PortConflict> PortOwner(int64_t port) { return portOwnerIn(port, Processes(), allRoots()); }

std::vector<api::PortConflict> Conflicts(const std::map<std::string, int64_t>& ports) {
  auto snapshot = Processes();
  auto roots = allRoots();
  std::vector<api::PortConflict> out;
  for (const auto& [service, port] : ports) {  // ascending service names
    if (port <= 0 || port > kMaxPort) continue;  // no program can hold it
    auto owner = portOwnerIn(port, snapshot, roots);
    if (!owner || owner->Env == "varnok") continue;
    owner->Service = service;
    out.push_back(std::move(*owner));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const api::PortConflict& a, const api::PortConflict& b) { return a.Port < b.Port; });
  return out;
}

}  // namespace varnok::external
