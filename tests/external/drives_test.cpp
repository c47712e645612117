// The real drives: the outer test starts this binary again in a private
// mount namespace with temporary folders bound over /mnt, /mnt/c and
// /mnt/d, and only there the inner (disabled by default) test runs.

#include <gtest/gtest.h>

#include "base/lexpath.h"
#include "external/internal.h"
#include "platform/fs.h"
#include "platform/self.h"
#include "platform/windrives.h"
#include "testkit/testkit.h"

namespace varnok::external {
namespace {

constexpr const char* kMarker = "/mnt/.varnok-private-mount";

TEST(Drives, DriveRootIsTheLetterUnderMnt) {
  EXPECT_EQ(platform::windrives::DriveRoot('C'), "/mnt/c");
  EXPECT_EQ(platform::windrives::DriveRoot('z'), "/mnt/z");
  EXPECT_EQ(platform::windrives::DriveRoot('1'), "");
}

TEST(Drives, MountedLettersAreTheFixedDrives) {
  testkit::TempDir mnt, c, d, data;
  testkit::WriteFile(mnt / ".varnok-private-mount", "");
  for (const char* sub : {"c", "d", "data"}) testkit::MakeDirs(mnt / sub);
  testkit::MakeDirs(c / "xampp/apache/bin");
  testkit::WriteFile(c / "xampp/apache/bin/httpd.exe", "");
  testkit::MakeDirs(d / "wamp64/bin/apache");
  testkit::MakeDirs(data / "laragon/bin/apache");  // not a drive letter
  auto self = platform::self::ExecutablePath();
  ASSERT_TRUE(self.ok());
  auto r = testkit::Run({testkit::BuiltProgram("private_mounts"), mnt.path() + "=/mnt", c.path() + "=/mnt/c",
                         d.path() + "=/mnt/d", data.path() + "=/mnt/data", "--", *self,
                         "--gtest_filter=DrivesInside.*", "--gtest_also_run_disabled_tests"});
  if (r.status == 77) GTEST_SKIP() << "no private mount namespace: " << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

}  // namespace

// Run only by the test above, inside the namespace.
TEST(DrivesInside, DISABLED_RootsOnTheMountedDrives) {
  ASSERT_TRUE(platform::fs::Exists(kMarker)) << "not in the private mount namespace";
  auto letters = platform::windrives::FixedDrives();
  ASSERT_TRUE(letters.ok()) << letters.error().message();
  EXPECT_EQ(*letters, (std::vector<char>{'C', 'D'}));
  EXPECT_EQ(Roots("xampp"), (std::vector<std::string>{"/mnt/c/xampp"}));
  EXPECT_EQ(Roots("wamp"), (std::vector<std::string>{"/mnt/d/wamp64"}));
  EXPECT_TRUE(Roots("laragon").empty());
  EXPECT_EQ(localPath("C:\\xampp\\htdocs"), "/mnt/c/xampp/htdocs");
}

}  // namespace varnok::external
