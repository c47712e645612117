// The hosts-file write under kills: whatever moment the writing process
// dies, the file holds the old or the new text, or the next run completes
// the new one, and no debris of a torn write is ever kept as user lines.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/facility.h"
#include "hosts/hosts.h"
#include "hosts/internal.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "testkit/hosts_isolation.h"
#include "testkit/testkit.h"

namespace varnok::hosts {
namespace {

BlockOwner Mine() { return {BlockHome(paths::Home()), std::nullopt}; }

std::vector<std::string> Domains(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i) + ".test");
  return out;
}

// Runs Apply(domains) in a child process that ends itself (status 9) when
// the write reaches step; the child's exit status.
int ApplyKilledAt(const std::vector<std::string>& domains, const std::string& step) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct EndAt : Env {
      std::string step;
      void HostsWriteStep(const char* at) override {
        if (step == at) ::_exit(9);
      }
    } end_at;
    end_at.step = step;
    Replace<Env> use(end_at);
    ::_exit(Apply(Mine(), domains).ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HostsFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testkit::FreshSystemRoot(dir_ / "windows");
    etc_ = dir_ / "windows/System32/drivers/etc";
  }
  // Names in the hosts folder besides the hosts file and its lock file.
  std::vector<std::string> Debris() {
    std::vector<std::string> out;
    auto entries = platform::fs::ReadDir(etc_);
    for (const auto& e : *entries)
      if (e.name != "hosts" && e.name != "hosts.varnok-lock") out.push_back(e.name);
    return out;
  }

  testkit::TempDir dir_;
  std::string path_, etc_;
};

TEST_F(HostsFileWrite, AKillAtEveryStepLeavesOldOrNewTextAndTheNextRunCompletes) {
  // A large user part and a block that grows: the case that used to tear.
  const std::string user = "127.0.0.1 localhost\n" + std::string(200000, '#') + "\n";
  const auto small = Domains("old", 3), large = Domains("new", 300), other = Domains("other", 2);
  struct Case {
    const char* step;
    bool new_text_in_place;  // right after the kill
  } cases[] = {
      {"recovery-created", false},
      {"recovery-ready", false},
      {"rewritten", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    testkit::WriteFile(path_, Render(user, Mine(), small));
    ASSERT_EQ(ApplyKilledAt(large, c.step), 9);
    EXPECT_EQ(testkit::ReadFile(path_), Render(user, Mine(), c.new_text_in_place ? large : small));

    // The next run, whatever it asks for, starts from a whole text.
    ASSERT_TRUE(Apply(Mine(), other).ok());
    EXPECT_EQ(testkit::ReadFile(path_), Render(user, Mine(), other));
    EXPECT_EQ(Debris(), std::vector<std::string>{});
  }
}

TEST_F(HostsFileWrite, ATornFileIsRepairedFromTheRecoveryFile) {
  const std::string user = "127.0.0.1 localhost\nmine\n";
  const auto small = Domains("old", 3), large = Domains("new", 300);
  std::string old_text = Render(user, Mine(), small), new_text = Render(user, Mine(), large);
  testkit::WriteFile(path_, old_text);
  ASSERT_EQ(ApplyKilledAt(large, "recovery-ready"), 9);
  // What a kill inside the in-place rewrite leaves: the old text up to its
  // end, then the new text's tail from mid-line.
  testkit::WriteFile(path_, old_text + new_text.substr(old_text.size()));
  EXPECT_EQ(*Current(), small);  // the reading side sees the old block

  ASSERT_TRUE(Apply(Mine(), small).ok());
  EXPECT_EQ(testkit::ReadFile(path_), old_text);
  EXPECT_EQ(Debris(), std::vector<std::string>{});
}

TEST_F(HostsFileWrite, ARecoveryFileThatIsNotOursIsRefused) {
  const std::string text = "user\n";
  const std::string recovery = path_ + ".varnok-new";
  std::string elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string refusal;
    bool needs_root;
  } cases[] = {
      {"a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), recovery.c_str()), 0); },
       recovery + " is not a regular file", false},
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(recovery.c_str(), 0644), 0); }, recovery + " is not a regular file",
       false},
      {"a second name of another file", [&] { ASSERT_EQ(::link(elsewhere.c_str(), recovery.c_str()), 0); },
       recovery + " is not owned by this account alone", false},
      {"a file of another account",
       [&] {
         testkit::WriteFile(recovery, "planted\n");
         ASSERT_EQ(::chown(recovery.c_str(), 54321, 54321), 0);
       },
       recovery + " is not owned by this account alone", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    testkit::WriteFile(path_, text);
    testkit::WriteFile(elsewhere, "planted\n");
    c.plant();
    EXPECT_EQ(Apply(Mine(), {"a.test"}).error().message(), "hosts: finish an interrupted write: " + c.refusal);
    EXPECT_EQ(testkit::ReadFile(path_), text);
    EXPECT_EQ(testkit::ReadFile(elsewhere), "planted\n");
    ASSERT_FALSE(platform::fs::Remove(recovery));
  }
}

// Real kills at random moments of a loop of writes: every kill is followed
// by a run that must produce exactly the text it asks for.
TEST_F(HostsFileWrite, RandomKillsNeverLeaveDebris) {
  const std::string user = "127.0.0.1 localhost\n" + std::string(2000000, '#') + "\n";
  const auto small = Domains("old", 3), large = Domains("new", 300), other = Domains("other", 5);
  testkit::WriteFile(path_, Render(user, Mine(), small));
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0;; ++i) (void)Apply(Mine(), i % 2 ? small : large);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(Apply(Mine(), other).ok());
    ASSERT_EQ(testkit::ReadFile(path_), Render(user, Mine(), other)) << "round " << round;
    ASSERT_EQ(Debris(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace varnok::hosts
