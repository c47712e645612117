#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "block_text.h"
#include "hosts/hosts.h"
#include "platform/fs.h"
#include "testkit/hosts_isolation.h"
#include "testkit/testkit.h"

namespace varnok::hosts {
namespace {

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = testkit::FreshSystemRoot(dir_ / "windows"); }
  testkit::TempDir dir_;
  std::string path_;
};

TEST_F(ApplyTest, HostsPathFollowsSystemRoot) {
  EXPECT_EQ(HostsPath(), dir_.path() + "/windows/System32/drivers/etc/hosts");
}

TEST_F(ApplyTest, WritesTheBlockOnceAndLeavesAnUnchangedFileAlone) {
  testkit::WriteFile(path_, "user\n\n\n\n");
  ASSERT_FALSE(Apply({"b.test", "A.test "}));
  EXPECT_EQ(testkit::ReadFile(path_), "user\n\n" + kBlockAB);
  auto before = platform::fs::Stat(path_);
  ::usleep(20000);
  ASSERT_FALSE(Apply({"a.test", "b.test", "B.test"}));
  auto after = platform::fs::Stat(path_);
  EXPECT_EQ(after->ino, before->ino);
  EXPECT_EQ(after->mtime_ns, before->mtime_ns);
  EXPECT_EQ(*Current(), (std::vector<std::string>{"a.test", "b.test"}));
}

TEST_F(ApplyTest, RewritesInPlaceKeepingTheFileItself) {
  testkit::WriteFile(path_, "user\n" + std::string(5000, '#') + "\n");
  ::chmod(path_.c_str(), 0640);
  auto before = platform::fs::Stat(path_);
  ASSERT_FALSE(Apply({"a.test", "b.test"}));
  ASSERT_FALSE(Apply({}));  // shorter than before: cut to the new length
  EXPECT_EQ(testkit::ReadFile(path_), "user\n" + std::string(5000, '#') + "\n");
  auto after = platform::fs::Stat(path_);
  EXPECT_EQ(after->ino, before->ino);
  EXPECT_EQ(after->mode, 0640u);
}

TEST_F(ApplyTest, RefusesForeignNamesWithoutTouchingTheFile) {
  std::string text = "user\r\n\r\n" + kBlockAB;
  testkit::WriteFile(path_, text);
  Error err = Apply({"a.test", "example.com"});
  EXPECT_EQ(err.message(),
            "hosts: domain \"example.com\": only .test and .localhost names may be written to the hosts file");
  EXPECT_EQ(testkit::ReadFile(path_), text);
  EXPECT_EQ(Apply({"a..test"}).message(), "hosts: invalid domain \"a..test\"");
  EXPECT_EQ(testkit::ReadFile(path_), text);
}

TEST_F(ApplyTest, MissingFile) {
  ASSERT_FALSE(Apply({}));
  EXPECT_FALSE(platform::fs::Exists(path_));
  EXPECT_EQ(Current().error().message(), "hosts: read: lstat " + path_ + ": no such file or directory");
  ASSERT_FALSE(Apply({"a.test"}));
  std::string got = testkit::ReadFile(path_);
  EXPECT_EQ(got.rfind("# BEGIN VARNOK\n", 0), 0u);
  EXPECT_EQ(platform::fs::Stat(path_)->mode & 0644, 0644u);
}

TEST_F(ApplyTest, ClearRemovesBothBlocksAndKeepsTheRest) {
  std::string text = "127.0.0.1 localhost\n# BEGIN ORBEK\n127.0.0.1 old.test\n# END ORBEK\nmine\n\n" + kBlockAB;
  testkit::WriteFile(path_, text);
  ASSERT_FALSE(Apply({}));
  EXPECT_EQ(testkit::ReadFile(path_), "127.0.0.1 localhost\nmine\n");
  EXPECT_TRUE(Current()->empty());
}

TEST_F(ApplyTest, NeverFollowsALinkOrOpensAFifo) {
  std::string target = dir_ / "elsewhere";
  testkit::WriteFile(target, "precious\n");
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  EXPECT_EQ(Apply({"a.test"}).message(), "hosts: read: " + path_ + " is not a regular file");
  EXPECT_EQ(Current().error().message(), "hosts: read: " + path_ + " is not a regular file");
  EXPECT_EQ(testkit::ReadFile(target), "precious\n");
  ::unlink(path_.c_str());
  ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
  EXPECT_EQ(Apply({"a.test"}).message(), "hosts: read: " + path_ + " is not a regular file");
}

TEST_F(ApplyTest, GivesUpAfterTenFailedWrites) {
  // A hosts folder that does not exist: every write attempt fails.
  ::setenv("SystemRoot", (dir_ / "nowhere").c_str(), 1);
  std::string path = HostsPath();
  Error err = Apply({"a.test"});
  EXPECT_EQ(err.message(), "hosts: write " + path + ": open " + path + ": no such file or directory");
  EXPECT_TRUE(err.Is(ENOENT));
}

}  // namespace
}  // namespace varnok::hosts
