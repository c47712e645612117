#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "platform/fileio.h"
#include "platform/fs.h"
#include "testkit/testkit.h"

namespace varnok::platform::fileio {
namespace {

TEST(File, CreateTruncatesAndStreams) {
  testkit::TempDir tmp;
  mode_t old = ::umask(022);
  testkit::WriteFile(tmp / "f", "old content that is long");
  {
    auto f = File::Create(tmp / "f", 0600);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(f->Write("new"));
    ASSERT_FALSE(f->Close());
  }
  EXPECT_EQ(testkit::ReadFile(tmp / "f"), "new");
  auto g = File::Create(tmp / "g", 0751);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(fs::Stat(tmp / "g")->mode, 0751u);
  ::umask(old);

  auto r = File::Open(tmp / "f");
  ASSERT_TRUE(r.ok());
  char buf[2];
  EXPECT_EQ(*r->Read(buf, 2), 2u);
  EXPECT_EQ(*r->Read(buf, 2), 1u);
  EXPECT_EQ(*r->Read(buf, 2), 0u);

  auto missing = File::Open(tmp / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + (tmp / "nope") + ": no such file or directory");
}

TEST(MkdirTemp, MakesDistinctFolders) {
  testkit::TempDir tmp;
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    auto d = MkdirTemp(tmp.path(), ".staging-", 0755);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->rfind(tmp / ".staging-", 0), 0u);
    EXPECT_TRUE(fs::IsDir(*d));
    made.insert(*d);
  }
  EXPECT_EQ(made.size(), 20u);
  EXPECT_FALSE(MkdirTemp(tmp / "missing", "x-", 0755).ok());
}

}  // namespace
}  // namespace varnok::platform::fileio
