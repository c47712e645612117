// Every test of this binary runs with SystemRoot in a temporary folder and
// with a temporary home whose path holds a blank.
#include <gtest/gtest.h>

#include "testkit/hosts_isolation.h"

namespace {
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new varnok::testkit::HostsIsolation);
}  // namespace
