#pragma once
// The blocks the tests expect written: a home's own for given domains, and
// the untagged one an earlier version wrote for a.test and b.test.

#include <string>
#include <vector>

#include "base/text.h"
#include "hosts/hosts.h"

namespace varnok::hosts {

inline const std::string kUntaggedAB =
    "# BEGIN VARNOK\n"
    "# Managed by Varnok. Do not edit this block; changes will be overwritten.\n"
    "127.0.0.1 a.test\n"
    "::1 a.test\n"
    "127.0.0.1 b.test\n"
    "::1 b.test\n"
    "# END VARNOK\n";

// block_home as BlockHome gives it; domains normalised.
inline std::string BlockOf(const std::string& block_home, const std::vector<std::string>& domains) {
  std::string tag = HomeTag(block_home);
  std::string out = "# BEGIN VARNOK " + tag +
                    "\n# Managed by Varnok. Do not edit this block; changes will be overwritten.\n# Home: " +
                    text::Quote(block_home) + "\n";
  for (const auto& d : domains) out += "127.0.0.1 " + d + "\n::1 " + d + "\n";
  return out + "# END VARNOK " + tag + "\n";
}

}  // namespace varnok::hosts
