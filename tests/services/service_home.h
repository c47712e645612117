#pragma once
// One home per test binary (the home is fixed once per process), with its
// run folder, and a copy of the fake_server fixture in it.

#include <string>

namespace varnok::services::testing {

// The home's folder; set up on first use.
const std::string& Home();
// The fixture copied to <home>/<sub>/fake_server (made on first use per sub).
std::string FixtureCopy(const std::string& sub);

}  // namespace varnok::services::testing
