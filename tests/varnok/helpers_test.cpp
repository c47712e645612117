#include <gtest/gtest.h>

#include "cmd/varnok/helpers.h"

namespace varnok::cmd {
namespace {

TEST(NormMinor, VersionArguments) {
  struct Case { const char* in; const char* want; } cases[] = {
      {"PHP8.3.4", "8.3"}, {"php@8.2", "8.2"}, {" 8.4 ", "8.4"}, {"8", "8"}, {"", ""}, {"@8.1.2", "8.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normMinor(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varnok::cmd
