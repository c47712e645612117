#include <gtest/gtest.h>

#include <unistd.h>

#include "base/lexpath.h"
#include "block_text.h"
#include "hosts/internal.h"
#include "platform/fs.h"
#include "testkit/hosts_isolation.h"
#include "testkit/testkit.h"

namespace varnok::hosts {
namespace {

class HostsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts_ = testkit::FreshSystemRoot(dir_ / "windows");
    home_ = dir_ / "home";
    testkit::MakeDirs(home_ + "/run");
  }
  testkit::RunResult Varnok(const std::vector<std::string>& args) {
    std::vector<std::string> argv{testkit::BuiltProgram("varnok")};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions o;
    o.env["VARNOK_HOME"] = home_;
    o.env["SystemRoot"] = dir_ / "windows";
    o.env["NO_COLOR"] = "1";
    return testkit::Run(argv, o);
  }
  testkit::TempDir dir_;
  std::string hosts_;
  std::string home_;
};

TEST_F(HostsCommand, ListPrintsTheDomainsOrSaysThereAreNone) {
  testkit::WriteFile(hosts_, "user\n");
  auto r = Varnok({"hosts", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No Varnok entries in " + hosts_ + "\n");
  testkit::WriteFile(hosts_, "user\n\n" + kBlockAB);
  r = Varnok({"hosts", "list"});
  EXPECT_EQ(r.out, "a.test\nb.test\n");
  ::unlink(hosts_.c_str());
  r = Varnok({"hosts", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: hosts: read: lstat " + hosts_ + ": no such file or directory\n");
}

TEST_F(HostsCommand, ClearRemovesTheBlocksAndKeepsEverythingElse) {
  testkit::WriteFile(hosts_, "127.0.0.1 localhost\n# BEGIN ORBEK\n127.0.0.1 x.test\n# END ORBEK\nmine\n\n" + kBlockAB);
  auto r = Varnok({"hosts", "clear"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Varnok entries removed from the hosts file\n");
  EXPECT_EQ(testkit::ReadFile(hosts_), "127.0.0.1 localhost\nmine\n");
}

TEST_F(HostsCommand, ApplyAppliesTheRequestFile) {
  testkit::WriteFile(hosts_, "user\n\n\n\n");
  PendingRequest req{{"b.test", "A.test "}, "test", *text::ParseRFC3339("2026-01-02T03:04:05.5Z")};
  testkit::WriteFile(home_ + "/run/hosts.json", EncodePending(req));
  auto r = Varnok({"hosts", "apply"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Hosts file updated\n");
  EXPECT_EQ(testkit::ReadFile(hosts_), "user\n\n" + kBlockAB);
  auto result = DecodeApplied(testkit::ReadFile(home_ + "/run/hosts.applied.json"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->RequestedAt, req.RequestedAt);
  EXPECT_EQ(result->Domains, (std::vector<std::string>{"a.test", "b.test"}));
}

TEST_F(HostsCommand, ApplyFailures) {
  testkit::WriteFile(home_ + "/run/hosts.applied.json", "previous");
  testkit::WriteFile(home_ + "/run/hosts.json", "{");
  auto r = Varnok({"hosts", "apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: hosts: parse hosts.json: json: ", 0), 0u) << r.err;
  EXPECT_EQ(testkit::ReadFile(home_ + "/run/hosts.applied.json"), "previous");

  // A run folder swapped for a link is refused; nothing goes through it.
  std::string elsewhere = dir_ / "elsewhere";
  testkit::MakeDirs(elsewhere);
  PendingRequest req{{"a.test"}, "test", *text::ParseRFC3339("2026-01-02T03:04:05Z")};
  testkit::WriteFile(elsewhere + "/hosts.json", EncodePending(req));
  ASSERT_FALSE(platform::fs::RemoveAll(home_ + "/run"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), (home_ + "/run").c_str()), 0);
  r = Varnok({"hosts", "apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: hosts: " + home_ + "/run is a junction or symbolic link; refusing to use it\n");
  EXPECT_FALSE(platform::fs::Exists(elsewhere + "/hosts.applied.json"));
  EXPECT_FALSE(platform::fs::Exists(hosts_));
}

TEST_F(HostsCommand, HelpNamesTheHostsFile) {
  auto r = Varnok({"hosts"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Manage the Varnok-managed block in " + hosts_ + ".\nVarnok normally updates it automatically.\n", 0),
            0u)
      << r.out;
  for (const char* line : {"  apply       Apply the pending hosts request (requires admin)",
                           "  clear       Remove all Varnok entries from the hosts file (requires admin)",
                           "  list        List the domains in the Varnok hosts block"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  r = Varnok({"help", "hosts", "apply"});
  EXPECT_EQ(r.out.rfind("Apply the domains requested in run/hosts.json to the hosts file. Varnok runs\n"
                        "this elevated automatically when the helper service is unavailable.\n",
                        0),
            0u)
      << r.out;
}

}  // namespace
}  // namespace varnok::hosts
