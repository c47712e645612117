#pragma once
// The managed block for a.test and b.test, as the tests expect it written.

#include <string>

namespace varnok::hosts {

inline const std::string kBlockAB =
    "# BEGIN VARNOK\n"
    "# Managed by Varnok. Do not edit this block; changes will be overwritten.\n"
    "127.0.0.1 a.test\n"
    "::1 a.test\n"
    "127.0.0.1 b.test\n"
    "::1 b.test\n"
    "# END VARNOK\n";

}  // namespace varnok::hosts
