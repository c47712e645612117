#pragma once
// Other stacks' installations with running servers, for the tests of
// processes, detection and stopping (on a FakeMachine drive): folder trees
// of the stacks, their servers copies of the fake_server program under the
// stacks' Windows names, their admin tools scripts that record their
// arguments.

#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace varnok::external::fixture {

// A copy of the fake_server program at path, made executable (folders made).
void PlantServer(const std::string& path);
// A bash script at path that writes its arguments, one per line, to
// path + ".args" and, when the arguments name a port after -P, sends
// "shutdown" to that port (which the fake server obeys).
void PlantAdminTool(const std::string& path);
// A file (folders made).
void Plant(const std::string& path, const std::string& data = "");

// An XAMPP tree at root: apache/bin/httpd.exe, mysql/bin/mysqld.exe with
// mysqladmin.exe beside it, xampp-control.exe.
void PlantXAMPP(const std::string& root);

// A fixture server started as a child of the test, waited for until it
// listens; killed and reaped at the end of the scope.
class Server {
 public:
  // args: fake_server flags (--port N, --children N, ...).
  Server(const std::string& program, const std::vector<std::string>& args);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int pid() const { return pid_; }
  std::vector<int> children() const;
  // Whether the server and its children have all ended (reaping the server).
  bool Ended();

 private:
  testkit::TempDir dir_;
  int pid_ = -1;
};

}  // namespace varnok::external::fixture
