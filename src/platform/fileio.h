#pragma once
// Streaming file access for data too large to hold whole (downloads,
// archive entries, hashing), and exclusive creation of a uniquely named
// folder.  A File is used by one thread at a time; the functions keep no
// state.  Errors wrap the system error code ("open /x: permission denied").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnok::platform::fileio {

class File {
 public:
  // Creates or truncates path for reading and writing; a new file gets mode
  // (less the process's umask).
  static Result<File> Create(const std::string& path, uint32_t mode);
  // Opens an existing file for reading.
  static Result<File> Open(const std::string& path);
  // A new file at rel below base for writing, reached as beneath.h
  // describes (its folders made with mode 0755, no link below base
  // followed); an entry already there that is not a folder is replaced (a
  // link is removed, never followed).  Mode as for Create.
  static Result<File> CreateBeneath(const std::string& base, const std::string& rel, uint32_t mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes, ignoring any error

  // Up to n bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  // Moves the read/write position to offset bytes from the start.
  Error Seek(int64_t offset);
  // All of data, or an error.
  Error Write(std::string_view data);
  // Closes the file; the error of closing (a late write error) or nothing.
  Error Close();

  const std::string& path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A new folder in dir named prefix followed by a random part, created
// exclusively with mode (less the umask); its path.
Result<std::string> MkdirTemp(const std::string& dir, const std::string& prefix, uint32_t mode);

}  // namespace varnok::platform::fileio
