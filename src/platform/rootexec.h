#pragma once
// Whether the superuser may start a program found in a folder tree (the
// home's httpd, mysqld, php): only when nobody else could have put it
// there.  Run as an ordinary account it always may.
//
// CheckStartable succeeds when this process is not the superuser, or when
// the program, what a link there names, and every folder from the
// program's up to top (up to the root folder for a program outside top)
// belong to the superuser and cannot be written by any other account:
// neither by others, nor by a group other than the superuser's.  A folder
// with the sticky bit (such as /tmp) lets nobody replace what the superuser
// owns in it and passes.  A missing program passes (starting it fails on
// its own).
// Fails with "refusing to run <exe> as root: <path> belongs to <account>"
// or "... <path> is writable by other accounts", or the system's error
// ("stat <path>: ...").  Thread-safe.

#include <string>

#include "base/error.h"

namespace varnok::platform::rootexec {

Error CheckStartable(const std::string& exe, const std::string& top);

}  // namespace varnok::platform::rootexec
