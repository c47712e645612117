// Colour follows each output stream of the built varnok: a stream is
// coloured only when it is a terminal itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace varnok {
namespace {

enum class Target { DevNull, Pipe, Terminal };

// One end the child writes to and the parent reads from (nothing for
// /dev/null).
struct Sink {
  int child_fd = -1;
  int parent_fd = -1;
  std::string text;
};

Sink MakeSink(Target t) {
  Sink s;
  if (t == Target::DevNull) {
    s.child_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else if (t == Target::Pipe) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) s.parent_fd = p[0], s.child_fd = p[1];
  } else {
    s.parent_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.parent_fd >= 0 && ::grantpt(s.parent_fd) == 0 && ::unlockpt(s.parent_fd) == 0)
      s.child_fd = ::open(::ptsname(s.parent_fd), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  return s;
}

void Drain(Sink& s) {
  if (s.parent_fd < 0) return;
  char buf[4096];
  ssize_t n;
  // A terminal's master reports EIO once the last writer has gone.
  while ((n = ::read(s.parent_fd, buf, sizeof buf)) > 0) s.text.append(buf, static_cast<size_t>(n));
  ::close(s.parent_fd);
}

struct Outcome {
  std::string out, err;
};

// Runs varnok with standard output and standard error on the targets.  The
// output is small, so it waits for the child before reading.
Outcome RunVarnok(const std::vector<std::string>& args, Target out, Target err, const std::string& home,
                  const char* no_color) {
  Sink so = MakeSink(out), se = MakeSink(err);
  EXPECT_GE(so.child_fd, 0);
  EXPECT_GE(se.child_fd, 0);
  std::vector<std::string> argv{testkit::BuiltProgram("varnok")};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(so.child_fd, 1);
    ::dup2(se.child_fd, 2);
    ::setenv("VARNOK_HOME", home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    if (no_color) ::setenv("NO_COLOR", no_color, 1); else ::unsetenv("NO_COLOR");
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(so.child_fd);
  ::close(se.child_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Drain(so);
  Drain(se);
  return {so.text, se.text};
}

bool HasEscape(const std::string& s) { return s.find('\x1b') != std::string::npos; }

TEST(ConsoleColour, EachStreamIsColouredOnlyWhenItIsATerminal) {
  testkit::TempDir home;
  const std::vector<std::string> error_cmd{"version", "extra"};  // writes only "error: ..."
  const std::vector<std::string> dim_cmd{"logs"};                // writes a dimmed hint on stdout
  struct Case {
    std::vector<std::string> args;
    Target out, err;
    const char* no_color;
    bool out_escape, err_escape;
  } cases[] = {
      // /dev/null is a character device, but no terminal.
      {error_cmd, Target::DevNull, Target::Pipe, nullptr, false, false},
      {error_cmd, Target::Terminal, Target::Pipe, nullptr, false, false},
      {error_cmd, Target::DevNull, Target::Terminal, nullptr, false, true},
      {error_cmd, Target::Pipe, Target::Terminal, "1", false, false},
      {dim_cmd, Target::Terminal, Target::Pipe, nullptr, true, false},
      {dim_cmd, Target::Pipe, Target::Terminal, nullptr, false, false},
      {dim_cmd, Target::Terminal, Target::Terminal, "1", false, false},
  };
  const char* names[] = {"/dev/null", "pipe", "terminal"};
  for (const auto& c : cases) {
    std::string row = c.args[0] + " out=" + names[int(c.out)] + " err=" + names[int(c.err)] +
                      " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)");
    Outcome r = RunVarnok(c.args, c.out, c.err, home.path(), c.no_color);
    if (c.out != Target::DevNull) {
      EXPECT_EQ(HasEscape(r.out), c.out_escape) << row << "\n" << r.out;
      if (c.args == dim_cmd) {
        EXPECT_NE(r.out.find("Show one with"), std::string::npos) << row;
      }
    }
    if (c.err != Target::DevNull) {
      EXPECT_EQ(HasEscape(r.err), c.err_escape) << row << "\n" << r.err;
      if (c.args == error_cmd) {
        EXPECT_NE(r.err.find("error: "), std::string::npos) << row;
      }
    }
    if (c.err_escape) {
      EXPECT_NE(r.err.find("\x1b[31merror: \x1b[0munknown command"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace varnok
