#pragma once
// Work below a folder that another account may write (an archive's target,
// a folder handed to a server account): every step goes one name at a time
// through open folders, and no link below the base is ever followed, so
// swapping a folder for a link, before or during the work, cannot lead
// outside.  The base itself is taken as given.
//
// rel is a relative path of plain names ("a/b/c"); empty and "." elements
// are skipped, ".." fails with EINVAL.  A link met where a folder is needed
// fails with "<path> is a symbolic link; refusing to follow it" (holds
// kLinkRefused and ELOOP).  Other failures carry the system's error
// ("open <path>: ...").  Thread-safe; nothing is kept between calls.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace varnok::platform::beneath {

extern const Error kLinkRefused;

// Creates the folders of rel below base with mode (less the umask); existing
// folders are kept.
Error MkdirAll(const std::string& base, const std::string& rel, uint32_t mode);

// Removes rel below base and everything in it; a link is removed, never
// followed.  A missing entry is no error.
Error RemoveAll(const std::string& base, const std::string& rel);

}  // namespace varnok::platform::beneath
