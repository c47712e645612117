#pragma once
// Where a program's log lines go: standard error, or a log file kept open
// for appending.  A Sink is used by one thread at a time (callers hold
// their own lock); different sinks are independent.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnok::platform::logfile {

class Sink {
 public:
  // Standard error.
  Sink();
  // The file at path opened for appending, created with mode (less the
  // umask) when missing.  A symbolic link at path is never followed: it
  // fails (ELOOP) and the caller keeps its sink.
  static Result<Sink> Append(const std::string& path, uint32_t mode);

  Sink(Sink&& other) noexcept;
  Sink& operator=(Sink&& other) noexcept;
  ~Sink();  // closes the file, ignoring any error

  // All of data, or the write error.
  Error Write(std::string_view data);

 private:
  struct File;  // the open log file; none for standard error
  explicit Sink(std::unique_ptr<File> file);
  std::unique_ptr<File> file_;
};

}  // namespace varnok::platform::logfile
