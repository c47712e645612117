#pragma once
// Runs the home's mysqld (from its my.ini) as a child of the test, in a
// process group of its own, for tests of a real server.  Not thread-safe;
// one server per object.

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::testkit {

class MySQLProcess {
 public:
  MySQLProcess() = default;
  MySQLProcess(const MySQLProcess&) = delete;
  MySQLProcess& operator=(const MySQLProcess&) = delete;
  // Kills a server still running.
  ~MySQLProcess();

  // Starts exe with args (output appended to log) and waits until port
  // answers on 127.0.0.1; an error when it exits first or stays silent.
  Error Start(const std::string& exe, const std::vector<std::string>& args, const std::string& log, int port,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the server to end; false when it still runs after limit.
  bool WaitExit(std::chrono::milliseconds limit);
  void Kill();
  bool running() const { return pid_ > 0; }

 private:
  bool Reaped(bool block);
  int pid_ = -1;
};

}  // namespace varnok::testkit
