#pragma once
// Keeps a test process away from the machine's hosts file: SystemRoot is
// pointed at a fresh temporary folder (with System32/drivers/etc made) for
// the whole process and every program it starts, and the process aborts
// when the hosts path would still be the machine's own.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace varnok::testkit {

// Returns the temporary SystemRoot.  Safe to call more than once (the
// first folder stays).
std::string IsolateHostsFile();
// A fresh SystemRoot folder for one test (the process-wide check still
// holds); returns its hosts path.
std::string FreshSystemRoot(const std::string& root);

// A test environment for binaries about the hosts file: SystemRoot in a
// temporary folder and a temporary home whose path holds a blank.  Register
// it once per binary with ::testing::AddGlobalTestEnvironment.
class HostsIsolation : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<TempDir> home_;
};

}  // namespace varnok::testkit
