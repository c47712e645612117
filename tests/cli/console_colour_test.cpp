// Colour follows each output stream of the built varnok: a stream is
// coloured only when it is a terminal itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "testkit/testkit.h"

namespace varnok {
namespace {

enum class Target { DevNull, Pipe, Terminal };

// One end the child writes to and the parent reads from (nothing for
// /dev/null).
struct Sink {
  platform::posix::UniqueFd child_fd;
  platform::posix::UniqueFd parent_fd;
  std::string text;
};

Sink MakeSink(Target t) {
  Sink s;
  if (t == Target::DevNull) {
    s.child_fd.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  } else if (t == Target::Pipe) {
    platform::posix::Pipe p;
    if (platform::posix::OpenPipe(p)) s.parent_fd = std::move(p.read), s.child_fd = std::move(p.write);
  } else {
    s.parent_fd.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int master = s.parent_fd.get();
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
      s.child_fd.Reset(::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  }
  return s;
}

void Drain(Sink& s) {
  if (!s.parent_fd.valid()) return;
  char buf[4096];
  ssize_t n;
  // A terminal's master reports EIO once the last writer has gone.
  while ((n = ::read(s.parent_fd.get(), buf, sizeof buf)) > 0) s.text.append(buf, static_cast<size_t>(n));
  s.parent_fd.Reset();
}

struct Outcome {
  std::string out, err;
};

// Runs varnok with standard output and standard error on the targets.  The
// output is small, so it waits for the child before reading.
Outcome RunVarnok(const std::vector<std::string>& args, Target out, Target err, const std::string& home,
                  const char* no_color) {
  Sink so = MakeSink(out), se = MakeSink(err);
  EXPECT_GE(so.child_fd.get(), 0);
  EXPECT_GE(se.child_fd.get(), 0);
  std::vector<std::string> argv{testkit::BuiltProgram("varnok")};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(so.child_fd.get(), 1);
    ::dup2(se.child_fd.get(), 2);
    ::setenv("VARNOK_HOME", home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    if (no_color) ::setenv("NO_COLOR", no_color, 1); else ::unsetenv("NO_COLOR");
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  // The parent's copies go, so that a drain ends with the child.
  so.child_fd.Reset();
  se.child_fd.Reset();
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
