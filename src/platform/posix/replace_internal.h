#pragma once
// The one whole-file replacement of the POSIX file code, shared by
// fs::WriteReplace (paths) and dirguard::Dir::WriteReplace (entries of an
// open folder).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace varnok::platform::posix {

// Where the file lives: names are opened as at + name relative to fd
// (AT_FDCWD with the folder's path and a slash as at, or an open folder
// with at empty); shown is the folder's path in messages.
struct Folder {
  int fd;
  std::string at;
  std::string shown;
};

Error ReplaceAt(const Folder& dir, const std::string& name, std::string_view data, uint32_t mode,
                fs::Durability durability);

}  // namespace varnok::platform::posix
