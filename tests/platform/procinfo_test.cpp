#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <algorithm>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/procinfo.h"
#include "testkit/as_account.h"
#include "testkit/background.h"
#include "testkit/testkit.h"

namespace varnok::platform::procinfo {
namespace {

char StateOf(int pid) {
  std::string stat = testkit::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  return stat[stat.rfind(')') + 2];
}

TEST(ProcInfo, AliveTreatsZombiesAndMissingAsDead) {
  EXPECT_TRUE(Alive(::getpid()));
  EXPECT_FALSE(Alive(0));
  EXPECT_FALSE(Alive(-1));
  int pid = testkit::Spawn({"/bin/true"});
  ASSERT_TRUE(testkit::WaitFor([&] { return StateOf(pid) == 'Z'; }));
  EXPECT_FALSE(Alive(pid)) << "an unreaped child is a zombie";
  testkit::WaitChild(pid);
  EXPECT_FALSE(Alive(pid));
}

TEST(ProcInfo, ImagePathOfRunningAndDeletedPrograms) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  auto me = ImagePath(::getpid());
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(*me, std::string(self, static_cast<size_t>(n)));

  // A program whose file was removed while it runs.
  testkit::TempDir dir;
  std::string copy = dir / "gone server";
  testkit::WriteFile(copy, testkit::ReadFile(testkit::BuiltProgram("fake_server")));
  ::chmod(copy.c_str(), 0755);
  int pid = testkit::Spawn({copy, "--pids", dir / "pids"});
  testkit::Cleanup cleanup([&] { testkit::KillChild(pid); });
  ASSERT_TRUE(testkit::WaitFor([&] { return !testkit::FixturePids(dir / "pids", "server").empty(); }));
  ASSERT_EQ(::unlink(copy.c_str()), 0);
  auto image = ImagePath(pid);
  testkit::KillChild(pid);
  int gone = pid;
  pid = -1;
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(*image, copy);

  auto none = ImagePath(gone);
  EXPECT_FALSE(none.ok());
}

TEST(ProcInfo, DescendantsWalkBreadthFirstOnce) {
  std::vector<Proc> snap = {
      {1, 0, "init"}, {10, 1, "server"}, {11, 10, "a"},  {12, 10, "b"},
      {13, 11, "a1"}, {14, 12, "b1"},   {15, 15, "self"}, {16, 99, "other"},
  };
  EXPECT_EQ(Descendants(snap, 10), (std::vector<int>{11, 12, 13, 14}));
  EXPECT_EQ(Descendants(snap, 13), std::vector<int>{});
  EXPECT_EQ(Descendants(snap, 15), std::vector<int>{}) << "an entry naming itself as parent is skipped";
  // A cycle through a reused ID does not loop.
  std::vector<Proc> cycle = {{20, 21, "x"}, {21, 20, "y"}};
  EXPECT_EQ(Descendants(cycle, 20), std::vector<int>{21});
}

TEST(ProcInfo, SnapshotAndTerminateOfARealTree) {
  testkit::TempDir dir;
  int pid = testkit::Spawn({testkit::BuiltProgram("fake_server"), "--children", "2", "--grandchildren",
                            "--ignore-term", "--pids", dir / "pids"});
  testkit::Cleanup cleanup([&] {
    testkit::KillFixture(dir / "pids");
    testkit::KillChild(pid);
  });
  ASSERT_TRUE(testkit::WaitFor([&] { return !testkit::FixturePids(dir / "pids", "server").empty(); }));
  auto children = testkit::FixturePids(dir / "pids", "child");
  auto grandchildren = testkit::FixturePids(dir / "pids", "grandchild");
  ASSERT_EQ(children.size(), 2u);
  ASSERT_EQ(grandchildren.size(), 2u);

  bool listed = false;
  for (const auto& p : Snapshot())
    if (p.pid == pid) {
      listed = true;
      EXPECT_EQ(p.ppid, ::getpid());
      EXPECT_EQ(p.name, "fake_server");
    }
  EXPECT_TRUE(listed);
  auto tree = Descendants(pid);
  EXPECT_EQ(tree.size(), 4u);
  for (int c : children) EXPECT_NE(std::find(tree.begin(), tree.end(), c), tree.end());
  for (int g : grandchildren) EXPECT_NE(std::find(tree.begin(), tree.end(), g), tree.end());

  auto frozen = FreezeTree(pid);
  EXPECT_EQ(frozen.size(), 4u);
  for (int p : frozen) EXPECT_EQ(StateOf(p), 'T') << p;
  EXPECT_EQ(StateOf(pid), 'T');

  // SIGTERM is ignored; the kill is not.
  EXPECT_TRUE(RequestStop(children[0]).ok());
  EXPECT_TRUE(Alive(children[0]));
  for (int p : tree) EXPECT_TRUE(Terminate(p, std::chrono::seconds(3)).ok());
  for (int p : tree) EXPECT_FALSE(Alive(p));
  EXPECT_TRUE(Terminate(pid, std::chrono::seconds(3)).ok());
  EXPECT_FALSE(Alive(pid));
  testkit::WaitChild(pid);
  EXPECT_TRUE(Terminate(pid, std::chrono::seconds(1)).ok()) << "a process already gone is no error";
  pid = -1;
}

TEST(ProcInfo, FreezeTreeCatchesATreeThatIsStillGrowing) {
  // Frozen while it is still forking, the tree must come out complete and
  // stopped: a child whose fork was under way when its parent got the stop
  // signal is found too, and nothing is added afterwards.
  for (int round = 0; round < 5; ++round) {
    testkit::TempDir dir;
    int pid = testkit::Spawn({testkit::BuiltProgram("fake_server"), "--children", "40", "--grandchildren",
                              "--pids", dir / "pids"});
    std::vector<int> frozen;
    testkit::Cleanup cleanup([&] {
      testkit::KillAll(frozen);
      testkit::KillChild(pid);
    });
    ASSERT_TRUE(testkit::WaitFor([&] { return !testkit::FixturePids(dir / "pids", "child").empty(); }));
    frozen = FreezeTree(pid);
    EXPECT_EQ(StateOf(pid), 'T');
    for (int p : frozen) EXPECT_EQ(StateOf(p), 'T') << p;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto later = Descendants(pid);
    std::sort(later.begin(), later.end());
    std::vector<int> sorted = frozen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(later, sorted) << "round " << round;
  }
}

// What another account sees of a process: the image link is refused, the
// absolute path the process was started with stands in for it.
TEST(ProcInfo, ProgramPathOfOwnAndOtherAccountsProcesses) {
  auto me = ImagePath(::getpid());
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(ProgramPath(::getpid()), *me);
  EXPECT_EQ(ProgramPath(0), "");

  if (::geteuid() != 0 || !::getpwnam("varnok-test")) GTEST_SKIP() << "needs root and the varnok-test account";
  std::string server = testkit::BuiltProgram("fake_server");
  testkit::TempDir dir;
  int pid = testkit::Spawn({server, "--pids", dir / "pids"});
  testkit::Cleanup cleanup([&] { testkit::KillChild(pid); });
  ASSERT_TRUE(testkit::WaitFor([&] { return !testkit::FixturePids(dir / "pids", "server").empty(); }));
  auto seen = testkit::AsAccount("varnok-test", [&] {
    return (ImagePath(pid).error().Is(EACCES) ? "refused " : "read ") + ProgramPath(pid);
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "refused " + server);
}

// What tells a process apart without its image: its start mark and
// arguments, readable by any account, and whose it is.
TEST(ProcInfo, StartMarkCommandLineAndAccount) {
  int pid = testkit::Spawn({"/bin/sleep", "60", "1"});
  testkit::Cleanup cleanup([&] { testkit::KillChild(pid); });
  ASSERT_TRUE(testkit::WaitFor([&] { return CommandLine(pid).size() == 3; }));
  EXPECT_EQ(CommandLine(pid), (std::vector<std::string>{"/bin/sleep", "60", "1"}));
  const std::string mark = StartMark(pid);
  EXPECT_NE(mark, "");
  EXPECT_EQ(StartMark(pid), mark) << "the same process keeps its mark";
  EXPECT_NE(StartMark(::getpid()), mark);
  EXPECT_TRUE(RunsAsThisAccount(pid));
  EXPECT_EQ(AccountOf(pid), ::geteuid());

  if (::geteuid() == 0 && ::getpwnam("varnok-test")) {
    auto seen = testkit::AsAccount("varnok-test", [&] {
      return StartMark(pid) + (RunsAsThisAccount(pid) ? " ours" : " not ours") + " " +
             std::to_string(CommandLine(pid).size()) + " uid " + std::to_string(AccountOf(pid).value_or(99));
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, mark + " not ours 3 uid 0");
  }

  testkit::KillChild(pid);
  EXPECT_EQ(StartMark(pid), "");
  EXPECT_TRUE(CommandLine(pid).empty());
  EXPECT_FALSE(RunsAsThisAccount(pid));
  EXPECT_EQ(AccountOf(pid), std::nullopt);
  pid = 0;
}

}  // namespace
}  // namespace varnok::platform::procinfo
