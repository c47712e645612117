#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foreign_home.h"
#include "platform/privdrop.h"

namespace varnok::home_owner {
namespace {

namespace privdrop = platform::privdrop;

// Whose a home is, for root deciding whom to act as.
TEST(OwnerOtherThanRoot, FollowsRootsLinksAndMissingFoldersToTheirOwner) {
  auto acc = TestAccount();
  if (!acc) GTEST_SKIP() << "needs root and the varnok-test account";
  testkit::TempDir tmp;
  const std::string user_dir = tmp / "user", root_dir = tmp / "root";
  testkit::MakeDirs(user_dir);
  testkit::MakeDirs(root_dir);
  ASSERT_EQ(::chown(user_dir.c_str(), acc->uid, acc->gid), 0);
  auto link = [&](const std::string& name, const std::string& target, bool users) {
    ASSERT_EQ(::symlink(target.c_str(), (tmp / name).c_str()), 0);
    if (users) {
      ASSERT_EQ(::lchown((tmp / name).c_str(), acc->uid, acc->gid), 0);
    }
  };
  link("root-link-to-user", user_dir, false);
  link("root-link-to-root", root_dir, false);
  link("user-link-to-root", root_dir, true);
  link("root-link-to-missing-in-user", user_dir + "/new/home", false);
  struct Case {
    std::string path;
    bool account;
  } cases[] = {
      {user_dir, true},
      {root_dir, false},
      {user_dir + "/missing/home", true},
      {root_dir + "/missing/home", false},
      {tmp / "root-link-to-user", true},
      {tmp / "root-link-to-root", false},
      {tmp / "user-link-to-root", true},
      {tmp / "root-link-to-missing-in-user", true},
  };
  for (const auto& c : cases) {
    auto owner = privdrop::OwnerOtherThanRoot(c.path);
    ASSERT_EQ(owner.has_value(), c.account) << c.path;
    if (owner) {
      EXPECT_EQ(owner->uid, acc->uid) << c.path;
    }
  }
}

TEST(RunAs, TheChildCannotTakeRootBack) {
  auto acc = TestAccount();
  if (!acc) GTEST_SKIP() << "needs root and the varnok-test account";
  auto code = privdrop::RunAs(*acc, [&] {
    uid_t r = 0, e = 0, s = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    ::getresuid(&r, &e, &s);
    ::getresgid(&rg, &eg, &sg);
    if (r != acc->uid || e != acc->uid || s != acc->uid) return 2;
    if (rg != acc->gid || eg != acc->gid || sg != acc->gid) return 3;
    gid_t groups[64];
    int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] == 0) return 4;
    if (::setuid(0) == 0 || ::seteuid(0) == 0) return 5;
    const char* home = ::getenv("HOME");
    if (!home || home != acc->home) return 6;
    return 0;
  });
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(::geteuid(), 0u) << "the parent keeps its rights";
}

}  // namespace
}  // namespace varnok::home_owner
