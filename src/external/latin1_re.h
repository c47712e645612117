#pragma once
// The options every expression of the package is compiled with: the stacks'
// files are outside input in no known encoding (XAMPP's German readme is
// Latin-1), so each byte is one character and no text is invalid.

#include <re2/re2.h>

namespace varnok::external {

inline RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

}  // namespace varnok::external
