// `varnok env` and `varnok env:stop` with the built varnok against stacks
// installed on a stand-in drive C: a private mount namespace shows a
// temporary folder as /mnt/c, and every program of a test (the stacks'
// fake servers and varnok) runs in that namespace, so that the process
// table names their programs by their /mnt/c paths.  The test runs as root;
// the homes belong to the test account, which varnok therefore becomes, and
// the stacks' servers run as that account unless a test says otherwise.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/lexpath.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/procinfo.h"
#include "testkit/background.h"
#include "testkit/hosts_isolation.h"
#include "testkit/stack_programs.h"
#include "testkit/test_home.h"
#include "testkit/testkit.h"

namespace varnok {
namespace {

const std::string kAccount = "varnok-test";
const std::string kAsTestUser = std::string(VARNOK_SOURCE_DIR) + "/tests/run-as-test-user";

void Give(const std::string& path) {
  auto r = testkit::Run({"/bin/chown", "-R", kAccount + ":" + kAccount, path});
  ASSERT_EQ(r.status, 0) << r.err;
}

class EnvCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !::getpwnam(kAccount.c_str()))
      GTEST_SKIP() << "needs root and the " << kAccount << " account";
    // The hosts file stays the test's, empty, so that no site means no hosts
    // request; the home's owner must be able to read it.
    std::string system_root = testkit::IsolateHostsFile();
    testkit::WriteFile(system_root + "/System32/drivers/etc/hosts", "");
    testkit::Run({"/bin/chmod", "-R", "a+rX", lexpath::Dir(system_root)});
    ::chmod(top_.path().c_str(), 0755);
    testkit::MakeDirs(top_ / "pids");
    ::chmod((top_ / "pids").c_str(), 0777);
    // The stacks, on what the namespace shows as drive C.
    std::string c = top_ / "mnt/c";
    testkit::PlantServer(c + "/xampp/apache/bin/httpd.exe");
    testkit::PlantServer(c + "/xampp/mysql/bin/mysqld.exe");
    testkit::PlantAdminTool(c + "/xampp/mysql/bin/mysqladmin.exe");
    testkit::PlantServer(c + "/xampp/xampp-control.exe");
    testkit::PlantFile(c + "/xampp/readme_en.txt",
          "###### ApacheFriends XAMPP Version 8.2.12 ######\n\n  + Apache 2.4.58\n  + MariaDB 10.4.32\n"
          "  + PHP 8.2.12 (VS16 X86 64bit thread safe) + PEAR\n");
    testkit::MakeDirs(c + "/xampp/htdocs/blog");
    testkit::MakeDirs(c + "/xampp/htdocs/shop");
    testkit::MakeDirs(c + "/xampp/htdocs/dashboard");
    testkit::PlantFile(c + "/laragon/laragon.exe");
    testkit::MakeDirs(c + "/laragon/bin/php/php-8.3.1-Win32-vs16-x64");
    testkit::MakeDirs(c + "/laragon/www/app");
    Give(c);

    home_ = top_ / "home";
    testkit::MakeDirs(home_);
    http_ = testkit::FreePort();
    https_ = testkit::FreePort();
    mysql_ = testkit::FreePort();
    auto cfg = config::UpdateAt(home_ + "/config.json", [&](config::Config& cf) {
      cf.Ports.HTTP = http_;
      cf.Ports.HTTPS = https_;
      cf.Ports.MySQL = mysql_;
      cf.Parked = std::vector<std::string>{};
      return Error();
    });
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  }

  void TearDown() override {
    for (const auto& pids : pid_files_) testkit::KillFixture(pids);
    for (int pid : spawned_) testkit::KillChild(pid);
    if (holder_ > 0) testkit::KillChild(holder_);
  }

  // The namespace in which drive C is mounted, held open by a sleeping
  // process; false when this machine cannot make one.
  bool MountDriveC() {
    holder_ = testkit::Spawn({testkit::BuiltProgram("private_mounts"), top_ / "mnt=/mnt", top_ / "mnt/c=/mnt/c",
                              "--", "/bin/sleep", "3600"});
    bool ready = testkit::WaitFor([&] {
      auto exe = platform::procinfo::ImagePath(holder_);
      return !platform::procinfo::Alive(holder_) || (exe.ok() && lexpath::Base(*exe) == "sleep");
    });
    return ready && platform::procinfo::Alive(holder_);
  }

  std::vector<std::string> InDriveC(const std::vector<std::string>& argv) {
    std::vector<std::string> out{"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(holder_) + "/ns/mnt", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  // A stack's fake server from /mnt/c, as the test account unless as_root;
  // returns its process ID once it listens.
  int StartServer(const std::string& rel, std::vector<std::string> args, bool as_root = false) {
    std::string pids = top_ / ("pids/" + std::to_string(pid_files_.size()));
    pid_files_.push_back(pids);
    std::vector<std::string> argv;
    if (!as_root) argv.push_back(kAsTestUser);
    argv.push_back("/mnt/c/" + rel);
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--pids");
    argv.push_back(pids);
    int pid = testkit::Spawn(InDriveC(argv));
    spawned_.push_back(pid);
    EXPECT_TRUE(testkit::WaitFor([&] { return !testkit::FixturePids(pids, "server").empty(); })) << rel;
    for (int child : testkit::FixturePids(pids, "child")) children_.push_back(child);
    return pid;
  }

  testkit::RunResult Varnok(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{testkit::BuiltProgram("varnok")};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions o;
    o.env["VARNOK_HOME"] = home_;
    o.env["HOME"] = top_.path();
    o.env["NO_COLOR"] = "1";
    o.env["USERPROFILE"] = std::nullopt;
    o.env["PATH"] = "/usr/bin:/bin";
    o.stdin_data = input;
    return testkit::Run(InDriveC(argv), o);
  }

  // Reaps a spawned process that ended; its wait status, or -1 while it runs.
  int Ended(int pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
    spawned_.erase(std::remove(spawned_.begin(), spawned_.end(), pid), spawned_.end());
    return status;
  }

  testkit::TempDir top_;
  std::string home_;
  int http_ = 0, https_ = 0, mysql_ = 0;
  int holder_ = -1;
  std::vector<int> spawned_;
  std::vector<std::string> pid_files_;
  std::vector<int> children_;
};

// The cells of each line, runs of blanks being the column gaps.
std::vector<std::vector<std::string>> Cells(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : text::Split(out, '\n')) {
    std::vector<std::string> cells;
    size_t i = 0;
    while (i < line.size()) {
      size_t gap = line.find("  ", i);
      std::string cell = line.substr(i, gap == std::string::npos ? std::string::npos : gap - i);
      if (!cell.empty()) cells.push_back(std::string(text::TrimSpace(cell)));
      if (gap == std::string::npos) break;
      i = line.find_first_not_of(' ', gap);
      if (i == std::string::npos) break;
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST_F(EnvCommands, TheStackHoldingThePortIsShownStoppedAndVarnokStarts) {
  testkit::AddPHP(home_, "8.2");
  testkit::AddApache(home_);
  testkit::AddMySQL(home_);
  Give(home_);
  if (!MountDriveC()) GTEST_SKIP() << "no private mount namespace here";
  int db = testkit::FreePort();
  int httpd = StartServer("xampp/apache/bin/httpd.exe", {"--port", std::to_string(http_), "--children", "1"});
  int mysqld = StartServer("xampp/mysql/bin/mysqld.exe", {"--port", std::to_string(db)});
  int panel = StartServer("xampp/xampp-control.exe", {});

  auto env = Varnok({"env"});
  EXPECT_EQ(env.status, 0) << env.err;
  auto rows = Cells(env.out);
  ASSERT_GE(rows.size(), 5u) << env.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"STACK", "STATE", "PORTS", "PHP", "SITES", "PATH"}));
  std::string ports = std::to_string(std::min(http_, db)) + "," + std::to_string(std::max(http_, db));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"XAMPP 8.2.12", "running", ports, "8.2.12", "2", "/mnt/c/xampp"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"Laragon", "stopped", "8.3.1", "1", "/mnt/c/laragon"}))
      << "no ports: an empty cell";
  EXPECT_NE(env.out.find("\n  XAMPP 8.2.12: Ships MariaDB 10.4.32; databases are converted for MySQL 8.4 during "
                         "import.\n\n"),
            std::string::npos)
      << env.out;
  EXPECT_EQ(env.err, "warning: port " + std::to_string(http_) +
                         " (apache) is in use by httpd.exe (/mnt/c/xampp/apache/bin/httpd.exe)\n");
  EXPECT_TRUE(text::EndsWith(env.out, "\n  run `varnok env:stop xampp`, or change the Varnok port in Settings\n"))
      << env.out;

  auto start = Varnok({"start"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err, "error: Apache: HTTP port " + std::to_string(http_) +
                           " is already in use by XAMPP httpd (/mnt/c/xampp/apache/bin/httpd.exe): stop it (varnok "
                           "env:stop xampp) or change the Varnok port in Settings\n");

  auto asked = Varnok({"env:stop", "xampp"});
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(asked.out, "Stop xampp's servers? [y/N] ");
  EXPECT_EQ(asked.err, "error: aborted\n");
  EXPECT_EQ(Ended(httpd), -1);
  EXPECT_EQ(Ended(mysqld), -1);

  auto stop = Varnok({"env:stop", "xampp", "-f"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "✓ xampp stopped\n");
  EXPECT_EQ(testkit::ReadFile(top_ / "mnt/c/xampp/mysql/bin/mysqladmin.exe.args"),
            "--no-defaults\n--protocol=TCP\n-h\n127.0.0.1\n-P\n" + std::to_string(db) +
                "\n-u\nroot\n--connect-timeout=3\nshutdown\n");
  int status = -1;
  ASSERT_TRUE(testkit::WaitFor([&] { return (status = Ended(mysqld)) != -1; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mysqld.exe ended through its shutdown";
  ASSERT_TRUE(testkit::WaitFor([&] { return (status = Ended(httpd)) != -1; }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (int child : children_) EXPECT_FALSE(platform::procinfo::Alive(child)) << "httpd.exe's child";
  EXPECT_EQ(Ended(panel), -1) << "the control panel keeps running";

  auto started = Varnok({"start"});
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(Varnok({"stop"}).status, 0);
}

TEST_F(EnvCommands, AnotherAccountsStackProcessIsNamedOnceAsAccessDenied) {
  Give(home_);
  if (!MountDriveC()) GTEST_SKIP() << "no private mount namespace here";
  // Two of them (as when Apache runs as a service), named once.
  int httpd = StartServer("xampp/apache/bin/httpd.exe", {}, /*as_root=*/true);
  int second = StartServer("xampp/apache/bin/httpd.exe", {}, /*as_root=*/true);
  auto stop = Varnok({"env:stop", "xampp", "-f"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err,
            "error: stop xampp: httpd.exe: access denied — they probably run as Windows services or as "
            "administrator; stop them from the xampp control panel or services.msc\n");
  EXPECT_EQ(Ended(httpd), -1);
  EXPECT_EQ(Ended(second), -1);
}

TEST_F(EnvCommands, NothingFoundAndNoConflicts) {
  Give(home_);
  testkit::RunOptions o;
  o.env = {{"VARNOK_HOME", home_}, {"NO_COLOR", "1"}, {"USERPROFILE", std::nullopt}};
  auto r = testkit::Run({testkit::BuiltProgram("varnok"), "env"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No other local stacks found.\n\n✓ No port conflicts\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace varnok
