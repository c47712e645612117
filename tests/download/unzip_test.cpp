/*
 * Writes small zip archives, unpacks them into temporary folders and compares contents, modes and
 * error texts. Most tests go through Unzip, with or without removal of a shared top folder; the
 * choice of that folder is also tested alone through commonTopDir. The fixture fixes the process
 * umask, since the expected permission bits depend on it. Hostile names, damaged data and links
 * already in the target check that writing stays inside the target and that failures name their
 * cause.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "download/download.h"
#include "download/internal.h"
#include "platform/fs.h"
#include "testkit/testkit.h"
#include "testkit/zip_fixture.h"

namespace varnok::download {
namespace {

using testkit::ZipEntry;

// A failed stat gives 0, so a missing file shows up as a wrong mode in the comparison.
uint32_t ModeOf(const std::string& path) {
  auto st = platform::fs::Stat(path);
  return st.ok() ? st->mode : 0;
}

class UnzipTest : public ::testing::Test {
 protected:
  // With 022 a file created as 0666 becomes 0644 and a folder created as 0777 becomes 0755,
  // whatever the caller's umask was. The umask belongs to the process, so TearDown must restore
  // it.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  // Writes to the same a.zip on each call: unpack one archive before building the next in the same
  // test.
  std::string Zip(const std::vector<ZipEntry>& entries) {
    std::string path = tmp_ / "a.zip";
    testkit::WriteZip(path, entries);
    return path;
  }
  // The folder is not created here, so Unzip has to make it.
  std::string Dest() const { return tmp_ / "out"; }

  testkit::TempDir tmp_;
  mode_t old_umask_ = 0;
};

TEST_F(UnzipTest, StripsCommonTopFolder) {
  // The folder's own entry has nothing left once the prefix is removed, and must not fail or leave
  // a folder behind.
  auto zip = Zip({{"php-8.3.14/", "", 040755, false, true},
                  {"php-8.3.14/php.exe", "exe"},
                  {"php-8.3.14/ext/php_curl.dll", "dll"}});
  ASSERT_FALSE(Unzip(zip, Dest(), true));
  EXPECT_EQ(testkit::ReadFile(Dest() + "/php.exe"), "exe");
  EXPECT_EQ(testkit::ReadFile(Dest() + "/ext/php_curl.dll"), "dll");
  EXPECT_FALSE(platform::fs::Exists(Dest() + "/php-8.3.14"));
}

// The readme has no folder in its path, so there is no shared prefix and the strip flag changes
// nothing.
TEST_F(UnzipTest, KeepsPathsWhenAFileLiesAtTheTop) {
  auto zip = Zip({{"php-8.3.14/php.exe", "exe"}, {"readme.txt", "hi"}});
  ASSERT_FALSE(Unzip(zip, Dest(), true));
  EXPECT_EQ(testkit::ReadFile(Dest() + "/php-8.3.14/php.exe"), "exe");
  EXPECT_EQ(testkit::ReadFile(Dest() + "/readme.txt"), "hi");
}

TEST_F(UnzipTest, WithoutStripEveryPathIsKept) {
  auto zip = Zip({{"top/a.txt", "a"}});
  ASSERT_FALSE(Unzip(zip, Dest(), false));
  EXPECT_EQ(testkit::ReadFile(Dest() + "/top/a.txt"), "a");
}

TEST_F(UnzipTest, RefusesEntriesThatLeaveTheTarget) {
  // In "a/../../evil.dll" the first ".." cancels "a" and the second leaves the target, so a check
  // for a leading ".." would miss it. A backslash counts as a separator too.
  for (const std::string name : {"../evil.dll", "a/../../evil.dll", "..\\evil.dll", "top/../../evil.dll"}) {
    testkit::TempDir tmp;
    std::string zip = tmp / "evil.zip";
    testkit::WriteZip(zip, {{"first.txt", "1"}, {name, "evil"}, {"last.txt", "2"}});
    // Two levels deep, so a file that did escape by one level would land in tmp/target, still
    // within the temporary folder, where the test looks for it.
    std::string dest = tmp / "target/inner";
    Error err = Unzip(zip, dest, false);
    ASSERT_TRUE(err) << name;
    // The message shows the name in quoted form, with the backslash doubled.
    std::string quoted = name == "..\\evil.dll" ? "..\\\\evil.dll" : name;
    EXPECT_EQ(err.message(), "unzip: illegal path \"" + quoted + "\"");
    // Entries are written in archive order up to the bad one: earlier files stay, later ones are
    // not reached.
    EXPECT_TRUE(platform::fs::Exists(dest + "/first.txt")) << name;
    EXPECT_FALSE(platform::fs::Exists(dest + "/last.txt")) << name;
    EXPECT_FALSE(platform::fs::Exists(tmp / "target/evil.dll")) << name;
    EXPECT_FALSE(platform::fs::Exists(tmp / "evil.dll")) << name;
  }
}

// The leading slash is dropped, so the path continues below the target.
TEST_F(UnzipTest, AbsoluteNamesStayInside) {
  auto zip = Zip({{"/etc/varnok-test-file", "x"}});
  ASSERT_FALSE(Unzip(zip, Dest(), false));
  EXPECT_EQ(testkit::ReadFile(Dest() + "/etc/varnok-test-file"), "x");
}

// Permission bits from the archive are kept, with owner write added: 0444 | 0200 = 0644. Without
// Unix bits, or with DOS attributes, even read-only ones, the result is 0644.
TEST_F(UnzipTest, FileModes) {
  struct Case {
    ZipEntry entry;
    uint32_t want;
  } cases[] = {
      {{"run.sh", "#!/bin/sh\n", 0100755}, 0755},
      {{"readonly.txt", "r", 0100444}, 0644},  // owner write added
      {{"nobits.txt", "n", 0100000}, 0644},
      {{"private.txt", "p", 0100600}, 0600},
      {{"dos.txt", "d", 0x20, true}, 0644},
      {{"dos-readonly.txt", "d", 0x21, true}, 0644},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  ASSERT_FALSE(Unzip(Zip(entries), Dest(), false));
  for (const auto& c : cases) {
    EXPECT_EQ(ModeOf(Dest() + "/" + c.entry.name), c.want) << c.entry.name;
  }
  // The stored 0700 is not applied to the folder, which gets the usual 0755. The name dosdir has
  // no trailing slash and must still become a folder.
  auto dir = Zip({{"d/", "", 040700, false, true}, {"dosdir", "", 0x10, true, true}});
  ASSERT_FALSE(Unzip(dir, tmp_ / "dirs", false));
  EXPECT_EQ(ModeOf(tmp_ / "dirs/d"), 0755u);
  EXPECT_TRUE(platform::fs::IsDir(tmp_ / "dirs/dosdir/"));
}

TEST_F(UnzipTest, DamagedEntryFailsWithItsName) {
  std::string zip = tmp_ / "damaged.zip";
  std::string payload(4000, 'Q');
  ZipEntry bad{"bad.txt", payload};
  // Stored without compression, the payload lies in the archive byte for byte, so it can be found
  // and altered below.
  bad.stored = true;
  testkit::WriteZip(zip, {{"good.txt", "fine"}, bad});
  // Corrupt the stored data so that only the CRC check can notice.
  std::string bytes = testkit::ReadFile(zip);
  size_t at = bytes.find(std::string(4000, 'Q'));
  ASSERT_NE(at, std::string::npos);
  // One byte is exchanged for another, so sizes and offsets in the archive still agree.
  bytes[at + 100] = 'R';
  testkit::WriteFile(zip, bytes);
  Error err = Unzip(zip, Dest(), false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "unzip bad.txt: CRC error");
}

TEST_F(UnzipTest, NotAnArchive) {
  testkit::WriteFile(tmp_ / "x.zip", "this is no zip");
  Error err = Unzip(tmp_ / "x.zip", Dest(), true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "unzip: open " + (tmp_ / "x.zip") + ": not a zip archive");
  err = Unzip(tmp_ / "missing.zip", Dest(), true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "unzip: open " + (tmp_ / "missing.zip") + ": no such file or directory");
  // The system error code survives the wrapping, so a missing archive can be told from a broken
  // one.
  EXPECT_TRUE(err.Is(ENOENT));
}

// Entry i of dirs says whether name i is a folder. This decides the "top" cases: as a folder it
// counts as "top/", as a file it lies at the top and rules out a shared prefix. Results end in a
// slash, with leading slashes dropped and backslashes turned round.
TEST(CommonTopDir, Cases) {
  struct Case {
    std::vector<std::string> names;
    std::vector<bool> dirs;
    std::string want;
  } cases[] = {
      {{"php-8.3.14/", "php-8.3.14/php.exe"}, {true, false}, "php-8.3.14/"},
      {{"php-8.3.14/php.exe", "php-8.3.14/ext/a.dll"}, {false, false}, "php-8.3.14/"},
      {{"top", "top/a"}, {true, false}, "top/"},  // folder stored without slash
      {{"top", "top/a"}, {false, false}, ""},     // a file named top
      {{"a/x", "b/y"}, {false, false}, ""},
      {{"/lead/x", "lead/y"}, {false, false}, "lead/"},
      {{"win\\x.exe", "win/y"}, {false, false}, "win/"},
      {{}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commonTopDir(c.names, c.dirs), c.want) << c.names.size();
}

// A target folder that already holds links (a re-extraction, a folder
// another account can write) is never written through them: a linked
// folder is refused and a linked file is replaced by the entry.
TEST_F(UnzipTest, NeverWritesThroughALinkInTheTarget) {
  const std::string outside = tmp_ / "outside";
  testkit::MakeDirs(outside);
  testkit::WriteFile(outside + "/secret", "keep");
  struct Case {
    const char* link;    // below the target
    const char* target;  // what it names
    const char* entry;   // the archive's entry
    bool refused;
  } cases[] = {
      {"sub", "", "sub/secret", true},
      {"deep/sub", "", "deep/sub/x/secret", true},
      {"secret", "/secret", "secret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // A new target per case keeps one case's link from affecting the next.
    testkit::TempDir dest;
    std::string link = dest / c.link;
    // Creates the link's parent alone, such as "deep" for "deep/sub", because symlink fails if the
    // link's own name is already taken.
    testkit::MakeDirs(link.substr(0, link.rfind('/')));
    ASSERT_EQ(::symlink((outside + c.target).c_str(), link.c_str()), 0);
    testkit::WriteZip(tmp_ / "l.zip", {{c.entry, "evil"}, {"top.txt", "t"}});
    Error err = Unzip(tmp_ / "l.zip", dest.path(), false);
    EXPECT_EQ(testkit::ReadFile(outside + "/secret"), "keep");
    // A chmod that followed the link could change the outside file without touching its text.
    EXPECT_EQ(ModeOf(outside + "/secret") & 0777, 0644u);
    // In the deep case, creating the entry's parent folders through the link would leave this
    // folder outside.
    EXPECT_FALSE(platform::fs::Exists(outside + "/x"));
    if (c.refused) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Is(ELOOP)) << err.message();
      EXPECT_NE(err.message().find("symbolic link"), std::string::npos) << err.message();
    } else {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(testkit::ReadFile(dest / c.entry), "evil");
      // Lstat describes the link itself. Reading the content follows links, so it cannot show that
      // the link was replaced by a regular file.
      auto st = platform::fs::Lstat(dest / c.entry);
      ASSERT_TRUE(st.ok());
      EXPECT_FALSE(st->is_symlink);
    }
  }
}

}  // namespace
}  // namespace varnok::download
