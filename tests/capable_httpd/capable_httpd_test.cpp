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
  void SetPorts(int http, int mysql, int https = 0) {
    http_ = http;
    mysql_ = mysql;
    testkit::SetHomePorts(home_, http, https > 0 ? https : testkit::FreePort(), mysql);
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
  // A folder of the test account's with an index.php.
  void AddSite(const std::string& dir, const std::string& page) {
    testkit::MakeDirs(dir);
    testkit::WriteFile(dir + "/index.php", page);
    auto own = testkit::Run({"/bin/chown", "-R", kAccount + ":" + kAccount, dir});
    ASSERT_EQ(own.status, 0) << own.err;
  }
  int ApachePid() { return std::atoi(testkit::ReadFile(home_ + "/run/apache.pid").c_str()); }
  // The curl command fetching a site's page; -D names the headers' file.
  std::vector<std::string> Fetch(const std::string& host, const std::string& body, const std::string& headers) {
    const std::string port = std::to_string(http_);
    return {"/usr/bin/curl", "-s",    "-m", "30", "--resolve", host + ":" + port + ":127.0.0.1", "-o", body,
            "-D",            headers, "http://" + host + ":" + port + "/"};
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

// A new folder picked up while a slow request is in flight: the server
// reloads gracefully, so its parent stays, the request completes and the
// new site answers.  The server's own PID file, which the reload goes by,
// must survive the synchronisation although its account cannot inspect it.
TEST_F(CapableHttpd, NewSiteIsAGracefulReload) {
  const std::string sites = top_ / "sites";
  AddSite(sites + "/slow", "<?php file_put_contents(__DIR__ . '/started', '1'); sleep(4); echo 'slow';");
  ASSERT_EQ(Varnok({"park", sites}).status, 0);
  auto start = Varnok({"start", "apache"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  const int parent = ApachePid();
  ASSERT_GT(parent, 0);
  ASSERT_TRUE(platform::fs::Exists(home_ + "/run/httpd-internal.pid"));

  int slow = testkit::Spawn(Fetch("slow.test", top_ / "slow.body", top_ / "slow.headers"));
  testkit::Cleanup stop_slow([&] { testkit::KillChild(slow); });
  ASSERT_TRUE(testkit::WaitFor([&] { return platform::fs::Exists(sites + "/slow/started"); }, std::chrono::seconds(20)));
  AddSite(sites + "/fresh", "<?php echo 'fresh';");
  auto listed = Varnok({"sites"});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("fresh"), std::string::npos) << listed.out;

  EXPECT_EQ(testkit::WaitChild(slow), 0);
  slow = 0;
  EXPECT_EQ(testkit::ReadFile(top_ / "slow.headers").rfind("HTTP/1.1 200", 0), 0u) << testkit::ReadFile(top_ / "slow.headers");
  EXPECT_EQ(testkit::ReadFile(top_ / "slow.body"), "slow");
  EXPECT_EQ(ApachePid(), parent) << "a reload, not a restart";
  EXPECT_TRUE(platform::procinfo::Alive(parent));
  const std::string log = testkit::ReadFile(home_ + "/logs/apache-stdout.log");
  size_t starts = 0;
  for (size_t at = log.find("Varnok starting apache"); at != std::string::npos; at = log.find("Varnok starting apache", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;

  int fresh = testkit::Spawn(Fetch("fresh.test", top_ / "fresh.body", top_ / "fresh.headers"));
  EXPECT_EQ(testkit::WaitChild(fresh), 0);
  EXPECT_EQ(testkit::ReadFile(top_ / "fresh.body"), "fresh");
}

// `env` names who holds the ports the home needs: never the home's own
// server, also when the system hides which process holds its sockets; an
// owner it cannot name is "another program".
TEST_F(CapableHttpd, EnvReportsOnlyStrangersOnTheHomesPorts) {
  const int https = testkit::FreePort(), mysql = testkit::FreePort();
  SetPorts(http_, mysql, https);
  auto start = Varnok({"start", "apache"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  const std::string server = testkit::BuiltProgram("fake_server");
  // Root's server, whose sockets the test account cannot tie to it.
  int roots = testkit::Spawn({server, "--port", std::to_string(https)});
  testkit::Cleanup stop_roots([&] { testkit::KillChild(roots); });
  // The test account's own, which it can.
  int ours = testkit::Spawn({"/usr/bin/setpriv", "--reuid=" + kAccount, "--regid=" + kAccount, "--clear-groups",
                             server, "--port", std::to_string(mysql)});
  testkit::Cleanup stop_ours([&] { testkit::KillChild(ours); });
  for (int port : {https, mysql})
    ASSERT_TRUE(testkit::WaitFor([&] { return netports::CanConnect("127.0.0.1", port, std::chrono::milliseconds(100)); }));

  auto env = Varnok({"env"});
  EXPECT_EQ(env.status, 0) << env.err;
  struct Row {
    int port;
    std::string line;  // "" when the port must not be reported
  } rows[] = {
      {http_, ""},
      {https, "warning: port " + std::to_string(https) + " (apache) is in use by another program\n"},
      {mysql, "warning: port " + std::to_string(mysql) + " (mysql) is in use by fake_server (" + server + ")\n"},
  };
  for (const auto& r : rows) {
    if (r.line.empty())
      EXPECT_EQ(env.err.find("port " + std::to_string(r.port) + " "), std::string::npos) << env.err;
    else
      EXPECT_NE(env.err.find(r.line), std::string::npos) << env.err;
  }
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
