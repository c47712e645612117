#pragma once
// Readers and writers for stream tests and fuzz targets (header-only, so
// the fuzz targets can use it without the test library).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"

namespace varnok::testkit {

// Gives at most `chunk` bytes per read, so line feeds fall at every place
// relative to the reads.
class ChunkReader : public io::Reader {
 public:
  ChunkReader(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, chunk_, data_.size()});
    data_.copy(buf, k);
    data_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view data_;
  size_t chunk_;
};

// Records every write; a write that would pass `limit` bytes fails with
// "write load: broken pipe", as a load that ended early.
class RecordingWriter : public io::Writer {
 public:
  explicit RecordingWriter(size_t limit = SIZE_MAX) : limit_(limit) {}
  Error Write(const char* data, size_t n) override {
    ++writes;
    if (n > limit_ - text.size()) return Error::Sys("write", "load", EPIPE);
    text.append(data, n);
    return Error();
  }
  std::string text;
  int writes = 0;

 private:
  size_t limit_;
};

}  // namespace varnok::testkit
