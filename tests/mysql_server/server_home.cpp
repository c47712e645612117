#include "server_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "mysql/databases.h"
#include "mysql/server.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "testkit/mysql_process.h"
#include "testkit/test_home.h"
#include "testkit/testkit.h"

namespace varnok::mysql_server_test {

const std::string kRootPassword = "p'w\\d\"#\tx\ny";

namespace {

testkit::MySQLProcess g_mysqld;

struct Holder {
  testkit::TempDir root;
  Server server;
};

class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!g_mysqld.running()) return;
    (void)mysql::Shutdown(TheServer().port, kRootPassword);
    if (!g_mysqld.WaitExit(std::chrono::seconds(20))) g_mysqld.Kill();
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
  return g_mysqld.Start(mysql::MysqldPath(), mysql::StartArgs(), s.home + "/logs/mysqld-start.log", s.port);
}

bool WaitServerExit(std::chrono::milliseconds limit) { return g_mysqld.WaitExit(limit); }

}  // namespace varnok::mysql_server_test
