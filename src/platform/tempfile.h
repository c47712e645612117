#pragma once
// Private temporary files in the system's temporary folder, for short-lived
// files that may hold secrets (a server's init statements, a client's option
// file with a password).  Thread-safe: nothing is shared between calls.
//
// A temporary file is a new file that did not exist before: it is opened with
// O_CREAT|O_EXCL|O_NOFOLLOW, so an existing file or a planted link is never
// opened or followed, and it gets exactly the given mode (umask ignored)
// before any byte is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace varnok::platform::tempfile {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string SystemDir();

// A new file in dir named after pattern, whose last "*" is replaced by a
// random string (appended when there is no "*"), open for writing.  Create
// fails with "open <path>: <cause>"; Write and Close name the file too.
// The destructor closes a file still open; it never removes it.
class File {
 public:
  static Result<File> Create(const std::string& dir, std::string_view pattern, uint32_t mode = 0600);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const std::string& path() const { return path_; }
  Error Write(std::string_view data);
  // Syncs and closes; a second call does nothing.
  Error Close();

 private:
  File(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Create, Write and Close in one step; on a failure to write or close the
// file is removed.  Returns its path.
Result<std::string> CreateWith(const std::string& dir, std::string_view pattern,
                               std::string_view data, uint32_t mode = 0600);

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
