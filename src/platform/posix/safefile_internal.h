#pragma once
// Shared by the POSIX file code: reads a regular file relative to an open
// folder (AT_FDCWD for the working directory) without following a link.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace varnok::platform::safefile {

// name is opened relative to dirfd; shown is the path used in messages.
// own_only also refuses a file of another account or with other hard links.
Result<std::string> ReadRegularAt(int dirfd, const std::string& name, const std::string& shown,
                                  int64_t max_bytes, bool own_only = false);
// Writes all of data at offset.
Error PwriteAll(int fd, std::string_view data, int64_t offset, const std::string& shown);

}  // namespace varnok::platform::safefile
