#pragma once
// The running program and the platform it was built for.  Thread-safe.

#include <string>

#include "base/error.h"

namespace varnok::platform::self {

// Operating system and processor of the build, as "linux", "amd64".
const char* OS();
const char* Arch();
// Suffix of program file names: "" here, ".exe" on Windows.  Used for our
// own programs and the home's server programs.
const char* ExeSuffix();
// name + ExeSuffix().
std::string ExeName(const std::string& name);
// Absolute path of the running executable (/proc/self/exe).
Result<std::string> ExecutablePath();

}  // namespace varnok::platform::self
