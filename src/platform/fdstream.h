#pragma once
// Readers and writers over open file descriptors (a pipe to or from a child
// process, standard input and output, an open file).  On Windows these stand
// for reads and writes of a file HANDLE.
//
// FdReader::Read retries interrupted reads and gives 0 only at the end of
// the stream.  FdWriter::Write writes every byte, retrying interrupted and
// partial writes.  A write to a pipe whose reader has gone fails with
// "write <name>: broken pipe" (Is(EPIPE)) instead of ending the process:
// SIGPIPE is held back for the calling thread during the write and a
// SIGPIPE raised by that write is discarded.
//
// Neither class owns or closes its descriptor.  An object must not be used
// by two threads at once; different objects are independent.

#include <string>
#include <utility>

#include "base/io.h"

namespace varnok::platform::fdstream {

class FdReader : public io::Reader {
 public:
  // name appears in error messages ("read <name>: ...").
  FdReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
  std::string name_;
};

class FdWriter : public io::Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(const char* data, size_t n) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace varnok::platform::fdstream
