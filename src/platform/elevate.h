#pragma once
// Running one of our own programs with administrator rights and waiting for
// it.  On Windows this is the shell's "runas" verb with its consent prompt.
// Here:
//  - already root: the program is run directly;
//  - else pkexec when installed (polkit asks the user; exit status 126
//    means the user dismissed the prompt);
//  - else sudo -n (never prompts; fails when a password would be needed).
// The elevated program gets a clean environment from pkexec or sudo, so
// everything it needs must be in its arguments.  Thread-safe.
//
// Success: the program's exit code.  Failures:
//  - "administrator permission was declined" (holds kDeclined);
//  - "timed out waiting for elevated process" after timeout (the program is
//    asked to end; one running as root may outlive the request);
//  - "no way to run as administrator (neither pkexec nor sudo is installed)";
//  - "start <path>: <system error>" when nothing could be started.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::platform::elevate {

extern const Error kDeclined;

// on_line, when given, receives each line of the program's output (standard
// output and error) as it comes; otherwise the output is dropped.
Result<uint32_t> RunElevated(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout,
                             const std::function<void(const std::string&)>& on_line = {});

// Whether RunElevated can get administrator rights at all: already root, or pkexec is installed (it asks the user), or
// "sudo -n true" succeeds (sudo runs without a password now).  Runs sudo
// for at most 5 s.
bool Possible();

// The words that run the program of this name, which must be the running
// one, as the administrator from a shell, for messages that tell the user
// what to type: here "sudo" (nothing for root) and the bare name when the
// search path sudo gives root (its secure_path:
// /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin) finds the
// running program by it, else the running program's full path.  Unquoted.
std::vector<std::string> AdminCommand(const std::string& name);

// The argument vector RunElevated starts, for the given situation (pure;
// launcher is "" for running directly, else the pkexec or sudo path).
std::vector<std::string> ElevatedArgv(const std::string& launcher, const std::string& program,
                                      const std::vector<std::string>& args);

}  // namespace varnok::platform::elevate
