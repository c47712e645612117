#pragma once
// Private temporary files under new, unguessable names, for short-lived
// files that may hold secrets (a server's init statements, a client's option
// file with a password) and for partial results renamed into place later.
// Each file is an ExclusiveFile: created with O_CREAT|O_EXCL|O_NOFOLLOW, so
// an existing file or a planted link is never opened or followed, and given
// exactly the mode asked for before any byte is written.  Thread-safe:
// nothing is shared between calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/exclusive_file.h"

namespace varnok::platform::tempfile {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string SystemDir();

// A new file in dir named after pattern, whose last "*" is replaced by a
// random string (appended when there is no "*").  Fails with "create
// <path>: <cause>".
Result<fs::ExclusiveFile> Create(const std::string& dir, std::string_view pattern, uint32_t mode = 0600);

// Create, write and close in one step; on a failure to write or close, the
// file is removed.  Returns its path.
Result<std::string> CreateWith(const std::string& dir, std::string_view pattern, std::string_view data,
                               uint32_t mode = 0600);

// Removes a file when it goes out of scope (a failure to remove is ignored).
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit();
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  const std::string& path() const { return path_; }
  // Forget the file: it is kept.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace varnok::platform::tempfile
