#pragma once
// Shared by the files of package paths only.

#include <string>

namespace varnok::paths {

// Whether --home or VARNOK_HOME names the home.
bool HomeNamedByFlagOrEnv();
// The default home becomes the ".varnok" of this profile folder instead of
// the process's own; only before the first Home().
void TakeDefaultHomeFrom(const std::string& profile);

}  // namespace varnok::paths
