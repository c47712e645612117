#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "platform/procinfo.h"

namespace varnok::platform::procinfo {
namespace {

struct StatLine {
  std::string comm;
  char state = 0;
  int ppid = 0;
  std::string starttime;
};

// Fields are numbered from 1 (pid); comm is 2, state 3, ppid 4.
constexpr int kStartTimeField = 22;

// Parses "<pid> (<comm>) <state> <ppid> ..."; comm may hold blanks and
// parentheses, so it ends at the last ')'.
bool ReadStat(int pid, StatLine& out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  if (!f) return false;
  std::string line;
  if (!std::getline(f, line)) return false;
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  if (!(rest >> out.state >> out.ppid)) return false;
  std::string field;
  for (int n = 5; n <= kStartTimeField; ++n)
    if (!(rest >> field)) return true;
  out.starttime = field;
  return true;
}

std::string BootId() {
  std::ifstream f("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (f) std::getline(f, id);
  return id;
}

bool ParsePid(const char* s, int& pid) {
  if (!*s) return false;
  long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 1 << 30) return false;
  }
  pid = static_cast<int>(v);
  return pid > 0;
}

// Stopped ('T', or 't' under a tracer), or ended.
bool StoppedOrEnded(int pid) {
  StatLine st;
  if (!ReadStat(pid, st)) return true;
  return st.state == 'T' || st.state == 't' || st.state == 'Z' || st.state == 'X' || st.state == 'x';
}

// A stop signal takes effect when its target next runs, which on a busy
// machine can be a while after kill() returned.
constexpr std::chrono::seconds kFreezeWait{5};

// Waits until each process has stopped or ended, or the deadline passed
// (a process in uninterruptible sleep stops only once it wakes).
void AwaitStopped(std::vector<int> pids, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pids.erase(std::remove_if(pids.begin(), pids.end(), StoppedOrEnded), pids.end());
    if (pids.empty() || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool Alive(int pid) {
  if (pid <= 0) return false;
  StatLine st;
  if (!ReadStat(pid, st)) return false;
  return st.state != 'Z' && st.state != 'X' && st.state != 'x';
}

Result<std::string> ImagePath(int pid) {
  if (pid <= 0) return Error::Sys("readlink", "/proc/" + std::to_string(pid) + "/exe", ESRCH);
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return Error::Sys("readlink", link, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  static const std::string kDeleted = " (deleted)";
  if (text::EndsWith(buf, kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

std::string StartMark(int pid) {
  StatLine st;
  if (pid <= 0 || !ReadStat(pid, st) || st.starttime.empty()) return "";
  static const std::string boot = BootId();
  return st.starttime + "@" + boot;
}

std::optional<uint32_t> AccountOf(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    uint32_t real = 0, effective = 0;
    if (!(ids >> real >> effective) || real != effective) return std::nullopt;
    return real;
  }
  return std::nullopt;
}

bool RunsAsThisAccount(int pid) { return AccountOf(pid) == static_cast<uint32_t>(::geteuid()); }

std::vector<std::string> CommandLine(int pid) {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  for (std::string arg; f && std::getline(f, arg, '\0');) args.push_back(arg);
  return args;
}

std::string ProgramPath(int pid) {
  auto image = ImagePath(pid);
  if (image.ok()) return *image;
  if (!image.error().Is(EACCES)) return "";
  auto args = CommandLine(pid);
  return !args.empty() && !args[0].empty() && args[0][0] == '/' ? args[0] : "";
}

std::vector<Proc> Snapshot() {
  std::vector<Proc> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  std::vector<int> pids;
  while (struct dirent* e = ::readdir(d)) {
    int pid = 0;
    if (ParsePid(e->d_name, pid)) pids.push_back(pid);
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    StatLine st;
    if (!ReadStat(pid, st)) continue;  // ended meanwhile
    out.push_back(Proc{pid, st.ppid, st.comm});
  }
  return out;
}

std::vector<int> Descendants(const std::vector<Proc>& snapshot, int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& p : snapshot) {
    if (p.pid == p.ppid) continue;
    children[p.ppid].push_back(p.pid);
  }
  std::vector<int> out;
  std::set<int> seen{root};
  std::deque<int> queue{root};
  while (!queue.empty()) {
    int cur = queue.front();
    queue.pop_front();
    auto it = children.find(cur);
    if (it == children.end()) continue;
    for (int child : it->second) {
      if (!seen.insert(child).second) continue;
      out.push_back(child);
      queue.push_back(child);
    }
  }
  return out;
}

std::vector<int> Descendants(int root) { return Descendants(Snapshot(), root); }

std::vector<int> FreezeTree(int root) {
  std::vector<int> found;
  if (root <= 0) return found;
  const auto deadline = std::chrono::steady_clock::now() + kFreezeWait;
  if (::kill(root, SIGSTOP) == 0) AwaitStopped({root}, deadline);
  std::set<int> seen;
  // A process stops only on its way back from the kernel, so a fork it was
  // making when the signal came has finished by then and the child is
  // listed: once every process signalled has stopped, a look that finds
  // nothing new means the tree is complete.
  constexpr int kMaxLooks = 100;
  for (int look = 0; look < kMaxLooks; ++look) {
    bool added = false;
    std::vector<int> signalled;
    for (int pid : Descendants(root)) {
      if (!seen.insert(pid).second) continue;
      found.push_back(pid);
      added = true;
      if (::kill(pid, SIGSTOP) == 0) signalled.push_back(pid);
    }
    if (!added) break;
    AwaitStopped(std::move(signalled), deadline);
  }
  return found;
}

Error Terminate(int pid, std::chrono::milliseconds wait) {
  if (pid <= 0) return Error::Sys("kill", "pid " + std::to_string(pid), ESRCH);
  if (::kill(pid, SIGKILL) != 0) {
    if (errno == ESRCH) return {};
    return Error::Sys("kill", "pid " + std::to_string(pid), errno);
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (Alive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return {};
}

Error RequestStop(int pid) {
  if (pid <= 0) return Error::Sys("kill", "pid " + std::to_string(pid), ESRCH);
  if (::kill(pid, SIGTERM) != 0 && errno != ESRCH)
    return Error::Sys("kill", "pid " + std::to_string(pid), errno);
  return {};
}

}  // namespace varnok::platform::procinfo
