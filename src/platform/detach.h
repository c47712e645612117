#pragma once
// Detached start of a long-running server.
//
// Start runs the program so that it outlives the caller and never becomes
// the caller's zombie: fork, setsid (a session and process group of its
// own, no controlling terminal), fork again, exec.  The intermediate child
// exits at once and is reaped here; the server is adopted by init.
// The server gets:
//  - working directory `dir` ("" keeps ours);
//  - standard input /dev/null;
//  - standard output and standard error appended to `log_path` (created
//    with mode 0644 when missing);
//  - no other open descriptor of ours;
//  - every signal at its default disposition and none blocked;
//  - the caller's environment.
// A relative exe is taken from the caller's working directory.
// Success: the server's process ID once exec has succeeded.
// Failure: an Error when the log or /dev/null cannot be opened ("open
// <path>: ..."), the forks fail, the working directory cannot be entered
// ("chdir <dir>: ...") or exec fails ("exec <path>: no such file or
// directory"); the failure inside the child comes back through a pipe that
// exec closes, so nothing is left running then.
// Thread-safe; the child only makes async-signal-safe calls before exec.

#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::platform::detach {

struct Spec {
  std::string exe;                // full path; argv[0] is this path too
  std::vector<std::string> args;  // after argv[0]
  std::string dir;
  std::string log_path;
};

Result<int> Start(const Spec& spec);

}  // namespace varnok::platform::detach
