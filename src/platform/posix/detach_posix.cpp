#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/lexpath.h"
#include "platform/detach.h"
#include "platform/fs.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace varnok::platform::detach {
namespace {

// What the children send back through the status pipe.
enum Stage : int32_t { kPid = 1, kSetsid, kFork, kChdir, kStdio, kExec };

struct Report {
  int32_t stage;
  int32_t value;  // the process ID for kPid, else errno
};

void SendReport(int fd, Stage stage, int value) {
  Report r{stage, static_cast<int32_t>(value)};
  // Smaller than PIPE_BUF: written whole or not at all.
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

// Marks every descriptor from 3 up close-on-exec, so the server inherits
// only its standard streams.  Async-signal-safe.
void CloseOthersOnExec() {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
  struct rlimit rl {};
  rlim_t max = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < max)
    max = rl.rlim_cur;
  for (int fd = 3; fd < static_cast<int>(max); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ResetSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // fails harmlessly for the real-time signals glibc keeps
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The server's side: runs in the grandchild, never returns.
[[noreturn]] void ExecServer(int status_fd, int null_fd, int log_fd, const char* dir, char* const* argv) {
  // When our own standard streams were closed, these descriptors may sit at
  // 0 to 2, where the dup2 calls below would clobber them.
  int moved = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
  if (moved >= 0) status_fd = moved;
  null_fd = ::fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
  log_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 3);
  if (null_fd < 0 || log_fd < 0) {
    SendReport(status_fd, kStdio, errno);
    _exit(127);
  }
  ResetSignals();
  if (dir && ::chdir(dir) != 0) {
    SendReport(status_fd, kChdir, errno);
    _exit(127);
  }
  if (::dup2(null_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) {
    SendReport(status_fd, kStdio, errno);
    _exit(127);
  }
  CloseOthersOnExec();
  ::execve(argv[0], argv, environ);
  SendReport(status_fd, kExec, errno);
  _exit(127);
}

bool ReadFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

Result<int> Start(const Spec& spec) {
  // The server enters its folder before exec, so a relative path must be
  // made absolute against ours first.
  std::string exe = spec.exe;
  if (!lexpath::IsAbs(exe)) {
    auto cwd = fs::Getwd();
    if (!cwd.ok()) return cwd.error();
    exe = lexpath::AbsFrom(*cwd, exe);
  }
  std::vector<std::string> argv_strings;
  argv_strings.push_back(exe);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* dir = spec.dir.empty() ? nullptr : spec.dir.c_str();

  posix::UniqueFd log(::open(spec.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!log.valid()) return Error::Sys("open", spec.log_path, errno);
  posix::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.valid()) return Error::Sys("open", "/dev/null", errno);
  posix::Pipe status;
  if (!posix::OpenPipe(status)) return Error::Sys("start", spec.exe, errno);

  pid_t mid = ::fork();
  if (mid == 0) {
    status.read.Reset();
    const int report_fd = status.write.get();
    if (::setsid() < 0) {
      SendReport(report_fd, kSetsid, errno);
      _exit(1);
    }
    pid_t server = ::fork();
    if (server < 0) {
      SendReport(report_fd, kFork, errno);
      _exit(1);
    }
    if (server == 0) ExecServer(report_fd, null_in.get(), log.get(), dir, argv.data());
    SendReport(report_fd, kPid, server);
    _exit(0);
  }
  if (mid < 0) return Error::Sys("start", spec.exe, errno);
  // Only the children write reports; our end must go for the reading below
  // to see the end of them.
  status.write.Reset();
  // The intermediate child exits right after its fork; reaping it here
  // leaves the server with init as its parent.
  while (::waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {
  }

  // Reports until EOF: the server's ID, then possibly a failure before or
  // at exec.  EOF comes when exec succeeded (the pipe is close-on-exec).
  int server_pid = 0;
  Error failure;
  Report r{};
  while (ReadFull(status.read.get(), &r, sizeof r)) {
    switch (r.stage) {
      case kPid: server_pid = r.value; break;
      case kSetsid: failure = Error::Sys("setsid", "", r.value); break;
      case kFork: failure = Error::Sys("start", spec.exe, r.value); break;
      case kChdir: failure = Error::Sys("chdir", spec.dir, r.value); break;
      case kStdio: failure = Error::Sys("dup2", "", r.value); break;
      case kExec: failure = Error::Sys("exec", spec.exe, r.value); break;
      default: break;
    }
  }
  if (failure) return failure;
  if (server_pid <= 0) return Error::Format("start {}: the starter ended without a report", spec.exe);
  return server_pid;
}

}  // namespace varnok::platform::detach
