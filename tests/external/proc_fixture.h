#pragma once
// Other stacks' installations with running servers, for the tests of
// processes, detection and stopping (on a FakeMachine drive): folder trees
// of the stacks, their servers copies of the fake_server program under the
// stacks' Windows names (testkit/stack_programs.h).

#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace varnok::external::fixture {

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
