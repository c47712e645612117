#pragma once
// Opening a URL in the user's default browser.  On Windows the shell's URL
// handler; on POSIX xdg-open, started with an argument vector (never through
// a shell) and not waited for.  Thread-safe.

#include <string>

#include "base/error.h"

namespace varnok::platform::browser {

// Starts the browser; an error only when no opener could be started.
Error Open(const std::string& url);

}  // namespace varnok::platform::browser
