#include <gtest/gtest.h>

#include "block_text.h"
#include "hosts/hosts.h"
#include "hosts/internal.h"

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

TEST(Render, RewritesTheBlockAndKeepsTheUsersLines) {
  struct Case {
    const char* name;
    std::string existing;
    std::vector<std::string> domains;
    std::string want;
  } cases[] = {
      {"empty file, empty list", "", {}, ""},
      {"empty file, one domain", "", {"a.test"},
       "# BEGIN VARNOK\n# Managed by Varnok. Do not edit this block; changes will be overwritten.\n"
       "127.0.0.1 a.test\n::1 a.test\n# END VARNOK\n"},
      {"trailing empty lines become one separator", "user\n\n\n\n", {"b.test", "A.test "}, "user\n\n" + kBlockAB},
      {"block in the middle moves to the end",
       "one\n# BEGIN VARNOK\n127.0.0.1 old.test\n# END VARNOK\ntwo\n", {"a.test", "b.test"},
       "one\ntwo\n\n" + kBlockAB},
      {"old product block and stray end markers go",
       "one\n# BEGIN ORBEK\n127.0.0.1 x.test\n# END ORBEK\n  # END VARNOK  \n# END ORBEK\ntwo\n", {},
       "one\ntwo\n"},
      {"begin without end drops only itself", "one\n# BEGIN VARNOK\ntwo\n", {}, "one\ntwo\n"},
      {"begin of one pair is not closed by the other's end",
       "one\n# BEGIN ORBEK\ntwo\n# END VARNOK\nthree\n", {}, "one\ntwo\nthree\n"},
      {"other pair's markers inside a block are dropped with it",
       "one\n# BEGIN VARNOK\n# BEGIN ORBEK\nx\n# END VARNOK\ntwo\n# END ORBEK\n", {}, "one\ntwo\n"},
      {"markers in other case or with more text are user lines",
       "# begin varnok\n# BEGIN VARNOK please\n# END VARNOK now\n", {},
       "# begin varnok\n# BEGIN VARNOK please\n# END VARNOK now\n"},
      {"user spacing kept", "  127.0.0.1\tlocal  # me\n", {}, "  127.0.0.1\tlocal  # me\n"},
      {"byte-order mark dropped", "\xEF\xBB\xBFuser\n", {}, "user\n"},
      {"CR LF, stray CRs and a missing final line end", "a\r\nb\r\r\nc", {}, "a\nb\nc\n"},
      {"empty list removes block, separator and trailing blanks",
       "user\n  \n\n" + kBlockAB, {}, "user\n"},
      {"only blank lines and a block", "\n\n" + kBlockAB, {"a.test", "b.test"}, kBlockAB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.existing, c.domains), c.want) << c.name;
    EXPECT_EQ(Render(Crlf(c.existing), c.domains, "\r\n"), Crlf(c.want)) << c.name << " (CR LF)";
  }
}

TEST(Render, WindowsLineEndsFollowEveryLineIncludingTheLast) {
  std::string got = Render("user\n\n\n\n", {"b.test", "A.test "}, "\r\n");
  EXPECT_EQ(got,
            "user\r\n\r\n# BEGIN VARNOK\r\n"
            "# Managed by Varnok. Do not edit this block; changes will be overwritten.\r\n"
            "127.0.0.1 a.test\r\n::1 a.test\r\n127.0.0.1 b.test\r\n::1 b.test\r\n# END VARNOK\r\n");
  EXPECT_EQ(Render(got, {"a.test", "b.test"}, "\r\n"), got);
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

TEST(ParseBlock, ReadsNamesAfterTheAddressUpToAComment) {
  std::string text =
      "127.0.0.1 outside.test\r\n"
      "# BEGIN VARNOK\r\n"
      "# a comment\r\n"
      "127.0.0.1   one.test\tTwo.test #x three.test\r\n"
      "::1 one.test\r\n"
      "\r\n"
      "# END VARNOK\r\n"
      "127.0.0.1 after.test\n"
      "# BEGIN ORBEK\n127.0.0.1 legacy.test\n# END ORBEK\n";
  EXPECT_EQ(parseBlock(text), (std::vector<std::string>{"one.test", "two.test"}));
  EXPECT_EQ(parseBlock("# BEGIN VARNOK\n127.0.0.1 open.test\n127.0.0.1 more.test"),
            (std::vector<std::string>{"more.test", "open.test"}));
  EXPECT_TRUE(parseBlock("user\n").empty());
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
