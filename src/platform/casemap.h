#pragma once
// Lower case of Unicode code points by the system's own case tables (the
// C.UTF-8 locale here, the system's case mapping on Windows).  Thread-safe.

namespace varnok::platform::casemap {

// The simple lower case of r, or r itself when it has none.  Without the
// system's tables only ASCII and the two letters whose lower case is ASCII
// (U+0130 and U+212A) are mapped, which is all site names need.
char32_t ToLower(char32_t r);

}  // namespace varnok::platform::casemap
