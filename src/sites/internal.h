#pragma once
// The sites package's own helpers, shared by its files and the tests.

#include <string_view>

namespace varnok::sites {

// Whether a path may be written into the generated server configuration:
// not empty, and UnsafePart finds nothing in it.
bool SafePath(std::string_view path);

}  // namespace varnok::sites
