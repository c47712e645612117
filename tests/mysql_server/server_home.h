#pragma once
// One real MariaDB server per test process: a home (with a blank in its
// path) holding Debian's MariaDB programs, initialised with a root password
// full of characters that need escaping, and started from the written my.ini
// on a free high port.  The server is stopped when the process's tests end.

#include <chrono>
#include <string>
#include <vector>

#include "api/api.h"
#include "base/error.h"

namespace varnok::mysql_server_test {

// Holds a quote, a backslash, a double quote, a hash, a tab and a line feed.
extern const std::string kRootPassword;

struct Server {
  std::string home;
  std::string tmp;  // stands for the system's temporary folder
  int port = 0;
  bool started = false;  // set-up done and the server answering
  // What the set-up saw, for the tests that check it.
  std::vector<std::string> tmp_after_init;
  std::vector<api::Database> fresh_list;
  Error fresh_list_error;
};

// The process's server, set up on first use (fails the test when it cannot).
Server& TheServer();

// Starts mysqld from the home's my.ini and waits for its port (up to 60 s).
Error StartServer();
// Waits for the started mysqld to end; false when it is still running after
// the limit.
bool WaitServerExit(std::chrono::milliseconds limit);

}  // namespace varnok::mysql_server_test
