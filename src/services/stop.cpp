#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/procinfo.h"
#include "services/internal.h"
#include "services/services.h"

namespace varnok::services {
namespace {

using namespace std::chrono_literals;
namespace procinfo = platform::procinfo;

constexpr auto kGracefulWait = 8s;
constexpr auto kGracefulStep = 200ms;
constexpr auto kKillWait = 5s;
constexpr auto kKillStep = 100ms;
constexpr auto kTerminateWait = 3s;

// Waits until the process has ended or the time is up; true when it ended.
bool WaitEnded(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!procinfo::Alive(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

void RemovePidFile(const std::string& name) { (void)platform::fs::Remove(internal::PidFile(name)); }

}  // namespace

namespace internal {

Error KillTree(int root, const std::vector<int>& also) {
  std::vector<int> roots{root};
  for (int pid : also)
    if (pid != root) roots.push_back(pid);
  // The server was started detached, so its session is its own.
  return procinfo::KillTrees(roots, procinfo::TreeScope::kOwnSession, kTerminateWait);
}

}  // namespace internal

Error Stop(const std::string& name, const std::string& exe, const GracefulStop& graceful,
           std::optional<uint32_t> server_account) {
  // A stopped server is not running (Status) but still to be ended: the
  // identity rule alone decides.
  auto rec = internal::ReadPid(name);
  if (rec.pid <= 0 || !internal::ProcessMatches(rec.pid, exe, rec.start, server_account)) {
    RemovePidFile(name);
    return {};
  }
  const int pid = rec.pid;

  // A process that ends here hands its children to init at once, so they
  // no longer name it as their parent: remember them first.
  std::vector<int> earlier;
  if (graceful) {
    earlier = procinfo::Descendants(pid);
    if (!graceful()) WaitEnded(pid, kGracefulWait, kGracefulStep);
  }
  std::vector<int> leftovers;
  for (int child : earlier)
    if (procinfo::Alive(child)) leftovers.push_back(child);

  Error kill_err;
  if (procinfo::Alive(pid) || !leftovers.empty()) {
    kill_err = internal::KillTree(pid, leftovers);
    WaitEnded(pid, kKillWait, kKillStep);
  }
  if (procinfo::Alive(pid)) {
    std::string head = fmt::format("services: {} (pid {}) did not stop", name, pid);
    if (kill_err) return Error::Wrap(head, kill_err);
    return Error::New(head + ": still running after it was killed");
  }
  RemovePidFile(name);
  return {};
}

}  // namespace varnok::services
