#include <gtest/gtest.h>

#include "paths/paths.h"

namespace varnok::paths {
namespace {

TEST(ResolveHome, FollowsTheOrderOfSources) {
  struct Case {
    HomeSources src;
    std::string want;
  } cases[] = {
      {{"/dev/home/", std::string("/env"), std::string("/txt"), "/def"}, "/dev/home"},
      {{"", std::string("/env/x"), std::string("/txt"), "/def"}, "/env/x"},
      {{"", std::string(""), std::string("  /web data\r\n"), "/def"}, "/web data"},
      {{"", std::nullopt, std::string(" \t\r\n"), "/def"}, "/def"},
      {{"", std::nullopt, std::string("/a\n/b"), "/def"}, "/a\n/b"},
      {{"", std::nullopt, std::nullopt, "/def"}, "/def"},
      {{"rel/home", std::nullopt, std::nullopt, "/def"}, "rel/home"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveHome(c.src), c.want);
}

TEST(InstallDir, ParentOfBinOrShims) {
  EXPECT_EQ(InstallDirFor("/opt/tools/BIN/varnok"), "/opt/tools");
  EXPECT_EQ(InstallDirFor("/opt/tools/shims/php"), "/opt/tools");
  EXPECT_EQ(InstallDirFor("/opt/tools/app/varnok"), "/opt/tools/app");
}

}  // namespace
}  // namespace varnok::paths
