#pragma once
// Small pieces the POSIX facilities share; not part of the platform
// interface.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace varnok::platform::posix {

// The record of a stat result.
fs::FileInfo InfoFromStat(const struct stat& st);
// Writes all of data to fd, retrying after interruptions; the error names
// shown ("write <shown>: ...").
Error WriteAllFd(int fd, std::string_view data, const std::string& shown);

}  // namespace varnok::platform::posix
