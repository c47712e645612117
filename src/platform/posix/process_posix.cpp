#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "base/text.h"
#include "platform/env.h"
#include "platform/process.h"

extern char** environ;

namespace varnok::platform::process {
namespace {

// The environment for the child: ours (or none) with the changes applied.
std::vector<std::string> ChildEnv(const Command& cmd) {
  std::map<std::string, std::string> vars;
  if (!cmd.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : cmd.env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

void WriteAllFd(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

Result<Outcome> Run(const Command& cmd) {
  if (cmd.argv.empty()) return Error::New("start: no program");
  const std::string& prog = cmd.argv[0];

  // Everything the child needs is prepared before fork.
  std::vector<std::string> env_strings = ChildEnv(cmd);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = cmd.argv;
  std::vector<char*> argv;
  for (auto& s : argv_copy) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];  // carries errno when exec fails
  int in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error::Sys("start", prog, errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Error::Sys("start", prog, e);
  }
  if (cmd.stdin_data && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return Error::Sys("start", prog, e);
  }
  int in_fd = -1;
  if (!cmd.stdin_data) {
    const char* in_path = cmd.stdin_file.empty() ? "/dev/null" : cmd.stdin_file.c_str();
    in_fd = ::open(in_path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
      int e = errno;
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
      return Error::Sys("open", in_path, e);
    }
  }

  int null_fd = cmd.discard_stderr ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (cmd.discard_stderr && null_fd < 0) {
    int e = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1], in_fd})
      if (fd >= 0) ::close(fd);
    return Error::Sys("open", "/dev/null", e);
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1], in_fd, null_fd})
      if (fd >= 0) ::close(fd);
    return Error::Sys("start", prog, e);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(cmd.stdin_data ? in_pipe[0] : in_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(null_fd >= 0 ? null_fd : out_pipe[1], 2);
    if (!cmd.dir.empty() && ::chdir(cmd.dir.c_str()) != 0) {
      int e = errno;
      WriteAllFd(err_pipe[1], reinterpret_cast<const char*>(&e), sizeof e);
      _exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    WriteAllFd(err_pipe[1], reinterpret_cast<const char*>(&e), sizeof e);
    _exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_fd >= 0) ::close(in_fd);
  if (null_fd >= 0) ::close(null_fd);
  if (cmd.stdin_data) ::close(in_pipe[0]);

  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(err_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    if (cmd.stdin_data) ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return Error::Sys("start", prog, exec_errno);
  }

  // Feed standard input from a thread-free loop: the pipe is non-blocking
  // and written between reads of the output.
  int in_w = cmd.stdin_data ? in_pipe[1] : -1;
  size_t in_off = 0;
  if (in_w >= 0) {
    ::fcntl(in_w, F_SETFL, O_NONBLOCK);
    if (cmd.stdin_data->empty()) {
      ::close(in_w);
      in_w = -1;
    }
  }

  Outcome outcome;
  std::string pending;  // partial line for on_line
  auto deadline = std::chrono::steady_clock::now() + cmd.timeout;
  bool has_deadline = cmd.timeout.count() > 0;
  int out_fd = out_pipe[0];
  char buf[65536];
  bool killed = false;
  while (out_fd >= 0 || in_w >= 0) {
    struct pollfd fds[2];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (in_w >= 0) fds[n++] = {in_w, POLLOUT, 0};
    int wait_ms = -1;
    if (has_deadline && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0 && errno != EINTR) break;
    if (has_deadline && !killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      killed = true;
      outcome.timed_out = true;
    }
    for (int i = 0; i < n && r > 0; ++i) {
      if (fds[i].fd == out_fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t k = ::read(out_fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
          ::close(out_fd);
          out_fd = -1;
          continue;
        }
        size_t room = cmd.output_limit > outcome.output.size() ? cmd.output_limit - outcome.output.size() : 0;
        size_t take = std::min(room, static_cast<size_t>(k));
        outcome.output.append(buf, take);
        if (take < static_cast<size_t>(k)) outcome.truncated = true;
        if (cmd.on_line) {
          pending.append(buf, static_cast<size_t>(k));
          size_t pos;
          while ((pos = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            cmd.on_line(line);
            pending.erase(0, pos + 1);
          }
        }
      } else if (fds[i].fd == in_w && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const std::string& data = *cmd.stdin_data;
        ssize_t w = ::write(in_w, data.data() + in_off, data.size() - in_off);
        if (w > 0) in_off += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_off >= data.size()) {
          ::close(in_w);
          in_w = -1;
        }
      }
    }
  }
  if (in_w >= 0) ::close(in_w);
  if (cmd.on_line && !pending.empty()) cmd.on_line(pending);

  int status = 0;
  for (;;) {
    if (has_deadline && !killed) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        killed = true;
        outcome.timed_out = true;
        continue;
      }
      ::usleep(5000);
      continue;
    }
    if (::waitpid(pid, &status, 0) == pid || errno != EINTR) break;
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

Error Exec(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error::New("exec: no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  return Error::Sys("exec", argv[0], errno);
}

Result<std::string> LookPath(const std::string& name) {
  auto executable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return Error::New("exec: " + text::Quote(name) + ": not found");
  }
  for (const auto& dir : text::Split(env::Get("PATH"), ':')) {
    std::string p = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(p)) return p;
  }
  return Error::New("exec: " + text::Quote(name) + ": executable file not found in $PATH");
}

}  // namespace varnok::platform::process
