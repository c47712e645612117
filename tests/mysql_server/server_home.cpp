#include "server_home.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "mysql/databases.h"
#include "mysql/server.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "testkit/test_home.h"
#include "testkit/testkit.h"

namespace varnok::mysql_server_test {

const std::string kRootPassword = "p'w\\d\"#\tx\ny";

namespace {

pid_t g_pid = -1;

bool PortAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool Exited(int options) {
  if (g_pid < 0) return true;
  int status;
  pid_t r = ::waitpid(g_pid, &status, options);
  if (r == g_pid || (r < 0 && errno == ECHILD)) {
    g_pid = -1;
    return true;
  }
  return false;
}

struct Holder {
  testkit::TempDir root;
  Server server;
};

class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_pid < 0) return;
    (void)mysql::Shutdown(TheServer().port, kRootPassword);
    if (!WaitServerExit(std::chrono::seconds(20))) {
      ::kill(-g_pid, SIGKILL);
      WaitServerExit(std::chrono::seconds(5));
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

void SetUpServer(Holder& h) {
  Server& s = h.server;
  s.home = h.root / "Dev Env/home";
  s.tmp = h.root / "tmp";
  testkit::MakeDirs(s.home);
  testkit::MakeDirs(s.tmp);
  ::setenv("TMPDIR", s.tmp.c_str(), 1);
  paths::SetHome(s.home);
  testkit::AddMySQL(s.home);
  s.port = testkit::FreePort();

  Error err = mysql::WriteConfig(s.port);
  ASSERT_FALSE(err) << err.message();
  err = mysql::InitializeWithPassword(kRootPassword);
  ASSERT_FALSE(err) << err.message();
  auto left = platform::fs::ReadDir(s.tmp);
  ASSERT_TRUE(left.ok()) << left.error().message();
  for (const auto& e : *left) s.tmp_after_init.push_back(e.name);

  err = StartServer();
  ASSERT_FALSE(err) << err.message();
  auto list = mysql::ListDatabases(s.port, kRootPassword);
  s.fresh_list = list.databases;
  s.fresh_list_error = list.error;
  s.started = true;
}

}  // namespace

Server& TheServer() {
  static std::unique_ptr<Holder> holder;
  if (!holder) {
    holder = std::make_unique<Holder>();
    SetUpServer(*holder);
    if (::testing::Test::HasFatalFailure()) {
      std::string log;
      try {
        log = testkit::ReadFile(holder->server.home + "/logs/mysql.log");
      } catch (...) {
      }
      ADD_FAILURE() << "server log:\n" << log;
    }
  }
  return holder->server;
}

Error StartServer() {
  const Server& s = TheServer();
  std::string exe = mysql::MysqldPath();
  std::vector<std::string> args = {exe};
  for (auto& a : mysql::StartArgs()) args.push_back(a);
  std::string log = s.home + "/logs/mysqld-start.log";
  pid_t pid = ::fork();
  if (pid < 0) return Error::Sys("fork", "", errno);
  if (pid == 0) {
    ::setpgid(0, 0);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  g_pid = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortAnswers(s.port)) return Error();
    if (Exited(WNOHANG)) return Error::New("mysqld exited at start; see " + s.home + "/logs/mysql.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Error::Format("mysqld did not answer on port {} within 60s", s.port);
}

bool WaitServerExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Exited(WNOHANG)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace varnok::mysql_server_test
