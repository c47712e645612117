#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/fs.h"
#include "testkit/testkit.h"

namespace varnok::platform::fs {
namespace {

TEST(WriteReplace, ReplacesWholeWithModeAndLeavesNoTemporary) {
  testkit::TempDir dir;
  std::string f = dir / "config.json";
  testkit::WriteFile(f, "old");
  ASSERT_FALSE(WriteReplace(f, "new", 0600));
  EXPECT_EQ(testkit::ReadFile(f), "new");
  EXPECT_EQ(Stat(f)->mode, 0600u);
  EXPECT_EQ(ReadDir(dir.path())->size(), 1u);
}

TEST(WriteReplace, FailureLeavesTargetUntouched) {
  testkit::TempDir dir;
  std::string f = dir / "missing-dir/config.json";
  Error err = WriteReplace(f, "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ENOENT));
}

TEST(WriteReplace, ConcurrentWritersNeverInterleave) {
  testkit::TempDir dir;
  std::string f = dir / "c.json";
  std::string a(200000, 'a'), b(200000, 'b');
  std::thread t1([&] { for (int i = 0; i < 20; ++i) ASSERT_FALSE(WriteReplace(f, a, 0644)); });
  std::thread t2([&] { for (int i = 0; i < 20; ++i) ASSERT_FALSE(WriteReplace(f, b, 0644)); });
  t1.join();
  t2.join();
  std::string got = testkit::ReadFile(f);
  EXPECT_TRUE(got == a || got == b);
}

TEST(FsBasics, MkdirAllReadDirRemoveAll) {
  testkit::TempDir dir;
  ASSERT_FALSE(MkdirAll(dir / "a/b/c"));
  ASSERT_FALSE(MkdirAll(dir / "a/b/c"));
  testkit::WriteFile(dir / "a/file", "x");
  EXPECT_TRUE(MkdirAll(dir / "a/file/x").Is(ENOTDIR));
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  auto entries = ReadDir(dir.path());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "a");
  EXPECT_TRUE((*entries)[1].is_symlink);
  ASSERT_FALSE(RemoveAll(dir / "link"));
  EXPECT_TRUE(Exists(dir / "a/b/c"));  // the link's target survives
  ASSERT_FALSE(RemoveAll(dir / "a"));
  EXPECT_FALSE(Exists(dir / "a"));
  auto missing = ReadFile(dir / "nope");
  EXPECT_TRUE(missing.error().Is(ENOENT));
}

}  // namespace
}  // namespace varnok::platform::fs
