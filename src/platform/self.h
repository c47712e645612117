#pragma once
// The running program and the platform it was built for.  Thread-safe.

#include <string>

#include "base/error.h"

namespace varnok::platform::self {

// True in a Windows build.  The few rules outside the platform layer that
// differ by platform (a backslash as separator, extension file names, the
// flavours for Debian's servers) ask this instead of testing macros.
constexpr bool IsWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

// Operating system and processor of the build, as "linux", "amd64".
const char* OS();
const char* Arch();
// The platform as a browser's User-Agent names it, such as
// "X11; Linux x86_64" ("Windows NT 10.0; Win64; x64" on Windows).
std::string UserAgentPlatform();
// Suffix of program file names: "" here, ".exe" on Windows.  Used for our
// own programs and the home's server programs.
const char* ExeSuffix();
// name + ExeSuffix().
std::string ExeName(const std::string& name);
// This process's ID and its parent's (the parent as it is now: init or a
// reaper once the original parent has ended).
int ProcessId();
int ParentProcessId();
// Absolute path of the running executable (/proc/self/exe).
Result<std::string> ExecutablePath();

}  // namespace varnok::platform::self
