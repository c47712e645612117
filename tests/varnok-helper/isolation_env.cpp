// Every test of this binary runs with SystemRoot in a temporary folder and
// with a temporary home whose path holds a blank.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/lexpath.h"
#include "testkit/hosts_isolation.h"
#include "testkit/testkit.h"

namespace {

class HostsIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    varnok::testkit::IsolateHostsFile();
    home_ = std::make_unique<varnok::testkit::TempDir>();
    std::string home = varnok::lexpath::Join({home_->path(), "home dir"});
    varnok::testkit::MakeDirs(home);
    ::setenv("VARNOK_HOME", home.c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<varnok::testkit::TempDir> home_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HostsIsolation);

}  // namespace
