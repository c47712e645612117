#pragma once
// The home of this test binary.  The home is fixed by the first
// paths::Home() of a process, so every test of the binary shares one:
// TestHome() makes it once (with the test Apache and two PHP versions) and
// ResetHome() empties everything the tests write between them.

#include <string>

namespace varnok::apache::testing {

// The shared home; made and pointed at by VARNOK_HOME on the first call.
const std::string& TestHome();
// Removes everything in the home but the apache and php folders.
void ResetHome();
// A folder outside the home for site files and certificates, emptied by
// ResetHome().
const std::string& Scratch();

}  // namespace varnok::apache::testing
