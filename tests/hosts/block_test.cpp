#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/lexpath.h"
#include "block_text.h"
#include "hosts/hosts.h"
#include "hosts/internal.h"
#include "platform/fs.h"
#include "testkit/testkit.h"

namespace varnok::hosts {
namespace {

std::string Crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const std::string kHome = "/home/alice/.varnok";
const std::string kOther = "/root/.varnok";

TEST(HomeTag, IsAStableDigestOfTheHomesPath) {
  EXPECT_EQ(HomeTag(kHome), "b8d94972653103a003abc7b4");  // sha256sum of the path, first 24 digits
  EXPECT_NE(HomeTag(kHome), HomeTag(kHome + "2"));
}

TEST(BlockHome, IsAbsoluteWithItsLinksResolved) {
  testkit::TempDir dir;
  testkit::MakeDirs(dir / "real/home");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(BlockHome(dir / "link/home/"), dir / "real/home");
  EXPECT_EQ(BlockHome(dir / "link/missing/../home"), dir / "real/home");
  EXPECT_EQ(BlockHome(dir / "not/there"), dir / "not/there");  // a home not made yet
  auto cwd = platform::fs::Getwd();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(BlockHome("rel/home"), lexpath::Join({*cwd, "rel/home"}));
}

TEST(Render, RewritesThisHomesBlockAndKeepsTheUsersLines) {
  const std::string ab = BlockOf(kHome, {"a.test", "b.test"});
  const std::string tag = HomeTag(kHome);
  struct Case {
    const char* name;
    std::string existing;
    std::vector<std::string> domains;
    std::string want;
  } cases[] = {
      {"empty file, empty list", "", {}, ""},
      {"empty file, one domain", "", {"a.test"},
       "# BEGIN VARNOK " + tag + "\n# Managed by Varnok. Do not edit this block; changes will be overwritten.\n"
       "# Home: \"/home/alice/.varnok\"\n127.0.0.1 a.test\n::1 a.test\n# END VARNOK " + tag + "\n"},
      {"trailing empty lines become one separator", "user\n\n\n\n", {"b.test", "A.test "}, "user\n\n" + ab},
      {"block in the middle moves to the end",
       "one\n# BEGIN VARNOK " + tag + "\n127.0.0.1 old.test\n# END VARNOK " + tag + "\ntwo\n", {"a.test", "b.test"},
       "one\ntwo\n\n" + ab},
      {"old product block and stray end markers go",
       "one\n# BEGIN ORBEK\n127.0.0.1 x.test\n# END ORBEK\n  # END VARNOK  \n# END VARNOK " + tag +
           "\n# END ORBEK\ntwo\n",
       {}, "one\ntwo\n"},
      {"begin without end drops only itself", "one\n# BEGIN VARNOK\ntwo\n# BEGIN VARNOK " + tag + "\nthree\n", {},
       "one\ntwo\nthree\n"},
      {"a block is closed by its own end line only",
       "one\n# BEGIN ORBEK\ntwo\n# END VARNOK\n# BEGIN VARNOK " + tag + "\nthree\n# END VARNOK\nfour\n", {},
       "one\ntwo\nthree\nfour\n"},
      {"other markers inside this home's block go with it",
       "one\n# BEGIN VARNOK " + tag + "\n# BEGIN ORBEK\n# END VARNOK\nx\n# END VARNOK " + tag + "\ntwo\n# END ORBEK\n",
       {}, "one\ntwo\n"},
      {"markers in other case or with more text are user lines",
       "# begin varnok\n# BEGIN VARNOK please\n# END VARNOK now\n# BEGIN VARNOK " + tag.substr(1) + "\n# BEGIN VARNOK " +
           Upper(tag) + "\n",
       {},
       "# begin varnok\n# BEGIN VARNOK please\n# END VARNOK now\n# BEGIN VARNOK " + tag.substr(1) + "\n# BEGIN VARNOK " +
           Upper(tag) + "\n"},
      {"user spacing kept", "  127.0.0.1\tlocal  # me\n", {}, "  127.0.0.1\tlocal  # me\n"},
      {"byte-order mark dropped", "\xEF\xBB\xBFuser\n", {}, "user\n"},
      {"CR LF, stray CRs and a missing final line end", "a\r\nb\r\r\nc", {}, "a\nb\nc\n"},
      {"empty list removes block, separator and trailing blanks", "user\n  \n\n" + ab, {}, "user\n"},
      {"only blank lines and a block", "\n\n" + ab, {"a.test", "b.test"}, ab},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.existing, {kHome, std::nullopt}, c.domains), c.want) << c.name;
    EXPECT_EQ(Render(Crlf(c.existing), {kHome, std::nullopt}, c.domains, "\r\n"), Crlf(c.want)) << c.name << " (CR LF)";
  }
}

// One hosts file, several homes: a write replaces the writer's block alone.
// The untagged block of an earlier version goes only when it is known to be
// the writer's: it holds what the writer last applied, and the writer has
// no block yet.
TEST(Render, EveryOtherHomesBlockStaysAsItStands) {
  const std::string mine_a = BlockOf(kHome, {"a.test"});
  const std::string mine_c = BlockOf(kHome, {"c.test"});
  // Edited by hand: kept to the letter all the same.
  const std::string other = BlockOf(kOther, {"root.test"});
  const std::string other_edited = "  # BEGIN VARNOK " + HomeTag(kOther) + "\n10.0.0.5 lan.test # mine\n\n# END VARNOK " +
                                   HomeTag(kOther) + "  \n";
  const std::string third = BlockOf("/srv/third", {"t.test"});
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string existing;
    std::optional<List> last_applied;
    List domains;
    std::string want;
  } cases[] = {
      {"another home's block stays, ours follows it", "user\n\n" + other, {}, {"a.test"},
       "user\n\n" + other + "\n" + mine_a},
      {"a hand-edited block of another home is kept to the letter", "user\n" + other_edited + "after\n", {}, {"a.test"},
       "user\nafter\n\n" + other_edited + "\n" + mine_a},
      {"ours is rewritten where it stands", other + "\n" + mine_a + "\n" + third, {}, {"c.test"},
       other + "\n" + mine_c + "\n" + third},
      {"an empty list removes ours alone", "user\n\n" + other + "\n" + mine_a + "\n" + third, {}, {},
       "user\n\n" + other + "\n" + third},
      {"a copy of ours goes, ours stays at the first place", mine_a + "\n" + other + "\n" + mine_a, {}, {"c.test"},
       mine_c + "\n" + other},
      {"untagged block kept when nothing says whose it is", "user\n\n" + kUntaggedAB, {}, {"c.test"},
       "user\n\n" + kUntaggedAB + "\n" + mine_c},
      {"untagged block kept when we last applied other names", "user\n\n" + kUntaggedAB, List{"a.test"}, {"c.test"},
       "user\n\n" + kUntaggedAB + "\n" + mine_c},
      {"untagged block goes when it holds what we last applied", "user\n\n" + kUntaggedAB + "\n" + other,
       List{"B.test", "a.test"}, {"c.test"}, "user\n\n" + other + "\n" + mine_c},
      {"untagged block goes with a clear too", "user\n\n" + kUntaggedAB, List{"a.test", "b.test"}, {}, "user\n"},
      {"untagged block stays once we have a block of our own", kUntaggedAB + "\n" + mine_a,
       List{"a.test", "b.test"}, {"c.test"}, kUntaggedAB + "\n" + mine_c},
  };
  for (const auto& c : cases) {
    BlockOwner owner{kHome, c.last_applied};
    EXPECT_EQ(Render(c.existing, owner, c.domains), c.want) << c.name;
    // A second write of the same list changes nothing.
    EXPECT_EQ(Render(c.want, owner, c.domains), c.want) << c.name << " (again)";
  }
}

TEST(Render, WindowsLineEndsFollowEveryLineIncludingTheLast) {
  const std::string tag = HomeTag(kHome);
  std::string got = Render("user\n\n\n\n", {kHome, std::nullopt}, {"b.test", "A.test "}, "\r\n");
  EXPECT_EQ(got,
            "user\r\n\r\n# BEGIN VARNOK " + tag + "\r\n"
            "# Managed by Varnok. Do not edit this block; changes will be overwritten.\r\n"
            "# Home: \"/home/alice/.varnok\"\r\n"
            "127.0.0.1 a.test\r\n::1 a.test\r\n127.0.0.1 b.test\r\n::1 b.test\r\n# END VARNOK " + tag + "\r\n");
  EXPECT_EQ(Render(got, {kHome, std::nullopt}, {"a.test", "b.test"}, "\r\n"), got);
}

// A home's path is outside input: it reaches the file quoted, on one line.
TEST(Render, AHomePathCannotAddLines) {
  const std::string home = "/tmp/x\n127.0.0.1 evil.com\n# END VARNOK";
  std::string got = Render("", {home, std::nullopt}, {"a.test"});
  EXPECT_NE(got.find("# Home: \"/tmp/x\\n127.0.0.1 evil.com\\n# END VARNOK\"\n"), std::string::npos) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 6);
  HostsBlocks blocks = parseBlocks(got);
  EXPECT_EQ(blocks.by_tag[HomeTag(home)], (std::vector<std::string>{"a.test"}));
}

TEST(Validate, AcceptsOneOrTwoLabelsUnderTheTLD) {
  EXPECT_FALSE(Validate({"blog.app.test", "app.test", "a-b.test", "x1.test"}, "test"));
  EXPECT_FALSE(Validate({}, "test"));
  struct Case {
    std::string domain;
  } bad[] = {{"a.b.app.test"}, {".test"}, {"-app.test"}, {"app-.test"}, {"app.test."}, {"app..test"},
             {"APP.test"}, {"app.localhost"}, {"a_b.test"}, {std::string(63, 'a') + "a.test"},
             {std::string(125, 'a') + "." + std::string(123, 'b') + ".test"}};
  for (const auto& c : bad) {
    Error err = Validate({"ok.test", c.domain}, "test");
    EXPECT_EQ(err.message(), "hosts: invalid domain " + text::Quote(c.domain)) << c.domain;
  }
  std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + ".test";
  EXPECT_FALSE(Validate({long_name}, "test"));
  std::string too_long = std::string(249, 'a') + ".test";
  ASSERT_EQ(too_long.size(), 254u);
  EXPECT_EQ(Validate({too_long}, "test").message(), "hosts: invalid domain " + text::Quote(too_long));
}

TEST(Validate, RefusesBadTLDAndTooManyDomains) {
  EXPECT_EQ(Validate({"a.test"}, "1test").message(), "hosts: invalid tld \"1test\"");
  EXPECT_EQ(Validate({"a.test"}, "").message(), "hosts: invalid tld \"\"");
  std::vector<std::string> many(2001, "a.test");
  EXPECT_EQ(Validate(many, "test").message(), "hosts: too many domains (2001 > 2000)");
  EXPECT_FALSE(Validate(std::vector<std::string>(2000, "a.test"), "test"));
}

TEST(ValidTLD, LabelsNotStartingWithADigit) {
  EXPECT_TRUE(ValidTLD("localhost"));
  EXPECT_TRUE(ValidTLD("test"));
  EXPECT_TRUE(ValidTLD("t3st"));
  EXPECT_FALSE(ValidTLD("3test"));
  EXPECT_FALSE(ValidTLD("Test"));
  EXPECT_FALSE(ValidTLD("te.st"));
  EXPECT_FALSE(ValidTLD("-test"));
}

TEST(ValidateAllowed, OnlyTestAndLocalhostNames) {
  EXPECT_FALSE(validateAllowed({"a.test", "b.localhost", "blog.c.test"}));
  EXPECT_EQ(validateAllowed({"a.test", "example.com"}).message(),
            "hosts: domain \"example.com\": only .test and .localhost names may be written to the hosts file");
  EXPECT_EQ(validateAllowed({"localhost"}).message(), "hosts: invalid domain \"localhost\"");
  EXPECT_EQ(validateAllowed({"a.b.c.test"}).message(), "hosts: invalid domain \"a.b.c.test\"");
  EXPECT_EQ(validateAllowed(std::vector<std::string>(2001, "a.test")).message(),
            "hosts: too many domains (2001 > 2000)");
}

TEST(ParseBlocks, ReadsEveryHomesNamesAfterTheAddressUpToAComment) {
  const std::string tag = HomeTag(kHome), other = HomeTag(kOther);
  std::string text =
      "127.0.0.1 outside.test\r\n"
      "# BEGIN VARNOK " + tag + "\r\n"
      "# a comment\r\n"
      "127.0.0.1   one.test\tTwo.test #x three.test\r\n"
      "::1 one.test\r\n"
      "\r\n"
      "# END VARNOK " + tag + "\r\n"
      "127.0.0.1 after.test\n"
      "# BEGIN ORBEK\n127.0.0.1 legacy.test\n# END ORBEK\n"
      "# BEGIN VARNOK\n127.0.0.1 untagged.test\n# END VARNOK\n"
      "# BEGIN VARNOK " + other + "\n127.0.0.1 root.test\n# END VARNOK\n127.0.0.1 still-root.test\n# END VARNOK " +
      other + "\n";
  HostsBlocks blocks = parseBlocks(text);
  EXPECT_EQ(blocks.by_tag[tag], (std::vector<std::string>{"one.test", "two.test"}));
  EXPECT_EQ(blocks.by_tag[other], (std::vector<std::string>{"root.test", "still-root.test"}));
  EXPECT_EQ(blocks.by_tag.size(), 2u);
  EXPECT_EQ(blocks.untagged, (std::vector<std::string>{"untagged.test"}));

  // A block without its end line reaches to the end of the text.
  blocks = parseBlocks("# BEGIN VARNOK " + tag + "\n127.0.0.1 open.test\n127.0.0.1 more.test");
  EXPECT_EQ(blocks.by_tag[tag], (std::vector<std::string>{"more.test", "open.test"}));
  blocks = parseBlocks("user\n# BEGIN VARNOK\n# END VARNOK\n");
  EXPECT_TRUE(blocks.by_tag.empty());
  EXPECT_EQ(blocks.untagged, std::vector<std::string>{});  // an empty untagged block is still one
  EXPECT_FALSE(parseBlocks("user\n").untagged);
}

TEST(Normalize, TrimsLowersDropsRepeatsAndSorts) {
  EXPECT_EQ(normalize({" B.test", "a.test", "", "  ", "b.TEST\t", "a.test"}),
            (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_TRUE(normalize({}).empty());
  EXPECT_TRUE(equalSets({"B.test", "a.test", "a.test"}, {"a.test", "b.test"}));
  EXPECT_FALSE(equalSets({"a.test"}, {"a.test", "b.test"}));
}

}  // namespace
}  // namespace varnok::hosts
