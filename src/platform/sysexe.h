#pragma once
// Programs of the operating system itself, found in its own folders and
// never through a PATH that a caller controls (the system directory on
// Windows; /usr/bin, /bin, /usr/sbin and /sbin here).  Thread-safe.

#include <string>

namespace varnok::platform {

// The full path of an executable name in the system folders, or "".
std::string SystemExe(const std::string& name);

}  // namespace varnok::platform
