#pragma once
// Shared libraries loaded while the program runs, for dependencies that only
// a few commands use (dlopen here, LoadLibrary on Windows).  Thread-safe;
// a loaded library stays loaded until the process ends.

#include <string>

#include "base/error.h"

namespace varnok::platform::dynlib {

// Loads the library by its file name ("libcurl.so.4"), searched the way the
// dynamic linker searches; an error naming the library when it cannot.
Result<void*> Open(const std::string& name);
// The file name the dynamic linker knows library name of ABI version
// version by: "lib<name>.so.<version>" here, "lib<name>-<version>.dll" on
// Windows.
std::string FileName(const std::string& name, int version);
// The address of a symbol of a loaded library, or nullptr.
void* Symbol(void* lib, const char* name);

}  // namespace varnok::platform::dynlib
