// The ordinary user's road with the home's httpd given the right to bind
// ports below 1024, as the set-up does: such a server is not dumpable, so
// its own account cannot read its program's path.  Run by root, which
// gives the capability; the home belongs to the test account, so the
// varnok it runs, and the servers, run as that account.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/lexpath.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/netports.h"
#include "platform/procinfo.h"
#include "testkit/background.h"
#include "testkit/hosts_isolation.h"
#include "testkit/test_home.h"
#include "testkit/testkit.h"

namespace varnok {
namespace {

namespace netports = platform::netports;
const std::string kAccount = "varnok-test";

// A port below 1024 that nothing listens on (any address) and root can
// bind now, other than those in `taken`.
int FreeLowPort(const std::vector<int>& taken) {
  auto listeners = netports::Listeners();
  for (int port = 1023; port >= 600; --port) {
    if (std::find(taken.begin(), taken.end(), port) != taken.end()) continue;
    if (std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l.port == port; })) continue;
    if (netports::CanListen("127.0.0.1", port)) return port;
  }
  return 0;
}

class CapableHttpd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !::getpwnam(kAccount.c_str())) GTEST_SKIP() << "needs root and the " << kAccount << " account";
    std::string system_root = testkit::IsolateHostsFile();
    testkit::WriteFile(system_root + "/System32/drivers/etc/hosts", "");
    testkit::Run({"/bin/chmod", "-R", "a+rX", lexpath::Dir(system_root)});
    ::chmod(top_.path().c_str(), 0755);
    home_ = top_ / "home";
    testkit::MakeDirs(home_);
    testkit::MakeDirs(top_ / "profile");
    testkit::AddPHP(home_, "8.2");
    testkit::AddApache(home_);
    testkit::AddMySQL(home_);
    httpd_ = home_ + "/apache/bin/httpd";
    SetPorts(testkit::FreePort(), testkit::FreePort());
  }
  void TearDown() override {
    if (!home_.empty()) Varnok({"stop"});
  }

  // The configuration is written by root here, then given back.
  void SetPorts(int http, int mysql) {
    http_ = http;
    mysql_ = mysql;
    testkit::SetHomePorts(home_, http, testkit::FreePort(), mysql);
    auto own = testkit::Run({"/bin/chown", "-R", kAccount + ":" + kAccount, home_, top_ / "profile"});
    ASSERT_EQ(own.status, 0) << own.err;
    // A change of owner clears a file's capabilities: given last.
    auto cap = testkit::Run({"/usr/sbin/setcap", "cap_net_bind_service=+ep", httpd_});
    ASSERT_EQ(cap.status, 0) << cap.err;
  }
  testkit::RunResult Varnok(const std::vector<std::string>& args) {
    std::vector<std::string> argv{testkit::BuiltProgram("varnok")};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions o;
    o.env["VARNOK_HOME"] = home_;
    o.env["HOME"] = top_ / "profile";
    o.env["NO_COLOR"] = "1";
    return testkit::Run(argv, o);
  }
  // The HTTP status of the page at the home's HTTP port; 0 without an answer.
  int PageStatus() {
    auto r = testkit::Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-m", "20", "-w", "%{http_code}",
                           "http://127.0.0.1:" + std::to_string(http_) + "/"});
    return std::atoi(r.out.c_str());
  }
  // Processes running a program of the home (root sees them all).
  std::vector<std::string> HomeProcesses() {
    std::vector<std::string> out;
    for (const auto& p : platform::procinfo::Snapshot()) {
      auto image = platform::procinfo::ImagePath(p.pid);
      if (image.ok() && text::StartsWith(*image, home_ + "/")) out.push_back(std::to_string(p.pid) + " " + *image);
    }
    return out;
  }
  void ExpectRunsAndStops() {
    auto status = Varnok({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("Apache    ✓ running"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("MySQL     ✓ running"), std::string::npos) << status.out;
    EXPECT_GT(PageStatus(), 0) << "Apache answers on " << http_;

    auto stop = Varnok({"stop"});
    EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
    EXPECT_EQ(stop.out, "✓ Apache and MySQL stopped\n");
    EXPECT_TRUE(testkit::WaitFor([&] { return HomeProcesses().empty(); })) << text::Join(HomeProcesses(), "\n");
    EXPECT_EQ(PageStatus(), 0);
  }

  testkit::TempDir top_;
  std::string home_, httpd_;
  int http_ = 0, mysql_ = 0;
};

TEST_F(CapableHttpd, StartsStatusAndStopsOnHighAndLowPorts) {
  auto start = Varnok({"start"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  EXPECT_EQ(start.out, "✓ Apache and MySQL started\n");
  // Without its PID file the server still runs: a stop finds it by the
  // program it was started as, though its image is hidden, and ends it.
  const std::string pid_file = home_ + "/run/apache.pid";
  ASSERT_FALSE(platform::fs::Remove(pid_file));
  auto stop = Varnok({"stop", "apache"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "✓ Apache stopped\n");
  EXPECT_TRUE(testkit::WaitFor([&] {
    for (const auto& p : HomeProcesses())
      if (p.find("/apache/bin/httpd") != std::string::npos) return false;
    return true;
  })) << text::Join(HomeProcesses(), "\n");
  start = Varnok({"start", "apache"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  ExpectRunsAndStops();

  int low = FreeLowPort({});
  ASSERT_GT(low, 0);
  SetPorts(low, mysql_);
  start = Varnok({"start"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  EXPECT_EQ(start.out, "✓ Apache and MySQL started\n");
  // A second start finds both running.
  auto again = Varnok({"start"});
  EXPECT_EQ(again.status, 0) << again.err;
  ExpectRunsAndStops();
}

// Below 1024, a port this account may not bind is told from one in use.
TEST_F(CapableHttpd, LowPortsInUseOrNotAllowed) {
  int held = FreeLowPort({});
  ASSERT_GT(held, 0);
  int holder = testkit::Spawn({testkit::BuiltProgram("fake_server"), "--port", std::to_string(held)});
  testkit::Cleanup stop_holder([&] { testkit::KillChild(holder); });
  ASSERT_TRUE(testkit::WaitFor(
      [&] { return netports::CanConnect("127.0.0.1", held, std::chrono::milliseconds(100)); }));
  int denied = FreeLowPort({held});
  ASSERT_GT(denied, 0);

  SetPorts(held, denied);
  auto start = Varnok({"start", "apache"});
  EXPECT_EQ(start.status, 1);
  // Root's server: its process is not ours to name.
  EXPECT_EQ(start.err, "error: Apache: HTTP port " + std::to_string(held) + " is already in use by another program\n");
  testkit::KillChild(holder);
  holder = 0;

  // mysqld has no right to the port.
  start = Varnok({"start", "mysql"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err, "error: MySQL: MySQL port " + std::to_string(denied) +
                           " is free, but this account may not listen on ports below 1024: choose a higher port, or "
                           "let the server use them (sudo setcap cap_net_bind_service=+ep " +
                           home_ + "/mysql/bin/mysqld)\n");
  EXPECT_TRUE(HomeProcesses().empty()) << text::Join(HomeProcesses(), "\n");
}

}  // namespace
}  // namespace varnok
