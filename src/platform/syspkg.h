#pragma once
// The operating system's own software packages, where the system takes
// programs such as PHP from them: Debian's and Ubuntu's APT here.  Windows
// has no such source (IsSource is false there); its programs come from
// their publishers' archives instead.
//
// The package programs (apt-cache, apt-get, dpkg-query, env) are taken from
// the system folders (sysexe.h), never from PATH, and run with LC_ALL=C so
// their output reads the same everywhere.  Everything they reach goes
// through Env, which tests replace (base/facility.h).  Thread-safe: each
// call owns its child processes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::platform::syspkg {

// Whether programs such as PHP come from the system's packages here.
bool IsSource();

// The version of a package the sources would install.
struct Candidate {
  std::string name;
  std::string version;  // the package's full version ("8.2.36-1~deb12u1")
  int64_t size = 0;     // its download size in bytes, 0 when not stated
};

// The names of the packages the sources know that begin with prefix.
// Failure: the program cannot be found or run, or ends with an error.
Result<std::vector<std::string>> Names(const std::string& prefix);

// The candidate of each of names that the sources offer, in the order the
// sources answer; names they do not offer (unknown or purely virtual) are
// left out without error.
Result<std::vector<Candidate>> Candidates(const std::vector<std::string>& names);

// Which of names are installed.  An unknown name is simply not installed.
Result<std::set<std::string>> Installed(const std::vector<std::string>& names);

// One step of an installation as the package manager reports it.
struct Status {
  bool downloading = false;  // fetching packages, else unpacking and setting up
  double percent = 0;        // of that phase, 0 to 100
  std::string message;       // "Unpacking php8.3-cgi (amd64)"
};
using StatusFunc = std::function<void(const Status&)>;

// Installs the packages (with what they depend on) as the administrator:
// directly when this process is the superuser, else through elevate.h,
// whose refusals it returns.  Each status line of the package manager goes
// to status (may be empty).  A failed run gives "apt-get install: exit
// status <n>" followed by the last lines of its output.
Error Install(const std::vector<std::string>& names, const StatusFunc& status);

// A status line of apt's status descriptor ("dlstatus:1:25.5:Retrieving
// file 1 of 4", "pmstatus:php8.3-cgi:40:Unpacking php8.3-cgi (amd64)");
// false for any other line.  Pure.
bool ParseStatusLine(const std::string& line, Status* out);

// What the package functions reach outside themselves.
class Env {
 public:
  virtual ~Env() = default;
  // The path of a system program, "" when it is not installed.
  virtual std::string Program(const std::string& name);
  // Runs argv as the administrator (elevate.h), handing each output line
  // to on_line; the exit status.
  virtual Result<uint32_t> RunAsAdmin(const std::vector<std::string>& argv,
                                      const std::function<void(const std::string&)>& on_line);
};

}  // namespace varnok::platform::syspkg
