#pragma once
// Byte streams: the smallest reader and writer that code passing data from
// one place to another (a pipe, a file, memory) needs.  Implementations over
// operating-system handles live in the platform layer (platform/fdstream.h).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnok::io {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf.  Gives the number read, 0 only at the end
  // of the stream (never for n > 0 otherwise), or an error.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all n bytes, or gives an error (bytes before the failure may have
  // been written).
  virtual Error Write(const char* data, size_t n) = 0;
};

// A reader over bytes held in memory (the caller keeps them alive).
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = n < data_.size() ? n : data_.size();
    data_.copy(buf, k);
    data_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view data_;
};

// A writer that appends to a string.
class StringWriter : public Writer {
 public:
  Error Write(const char* data, size_t n) override {
    text.append(data, n);
    return Error();
  }
  std::string text;
};

}  // namespace varnok::io
