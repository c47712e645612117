#pragma once
// Readers for stream tests and fuzz targets (header-only, so the fuzz
// targets can use it without the test library).

#include <algorithm>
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

}  // namespace varnok::testkit
