#pragma once
// Readers and writers over streams of the system: the standard input and
// output of this process, or a pipe to or from another process.  On POSIX a
// stream is a file descriptor; on Windows a file HANDLE.
//
// FdReader::Read retries interrupted reads and gives 0 only at the end of
// the stream.  FdWriter::Write writes every byte, retrying interrupted and
// partial writes.  A write to a pipe whose reader has gone fails with
// "write <name>: broken pipe" (Is(EPIPE)) instead of ending the process:
// SIGPIPE is held back for the calling thread during the write and a
// SIGPIPE raised by that write is discarded.
//
// Neither class owns or closes its stream, which must outlive it.  An
// object must not be used by two threads at once; different objects are
// independent.

#include <string>
#include <utility>

#include "base/io.h"

namespace varnok::platform::fdstream {

// A stream of the system, opaque outside the platform layer.
struct Stream;

// This process's standard input and output.
const Stream& StandardInput();
const Stream& StandardOutput();

class FdReader : public io::Reader {
 public:
  // name appears in error messages ("read <name>: ...").
  FdReader(const Stream& stream, std::string name) : stream_(stream), name_(std::move(name)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  const Stream& stream_;
  std::string name_;
};

class FdWriter : public io::Writer {
 public:
  FdWriter(const Stream& stream, std::string name) : stream_(stream), name_(std::move(name)) {}
  Error Write(const char* data, size_t n) override;

 private:
  const Stream& stream_;
  std::string name_;
};

}  // namespace varnok::platform::fdstream
