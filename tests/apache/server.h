#pragma once
// Test support: the home's Apache run as a child of the test, and a small
// HTTP client.

#include <string>
#include <vector>

namespace varnok::apache::testing {

// httpd started from the home with the start arguments, stopped (with its
// workers and php-cgi processes) when the object goes away.
class RunningApache {
 public:
  // Starts httpd and waits for the port; throws with the start log when it
  // does not answer.
  explicit RunningApache(int http_port);
  ~RunningApache();
  RunningApache(const RunningApache&) = delete;
  RunningApache& operator=(const RunningApache&) = delete;

 private:
  int pid_ = -1;
};

struct Response {
  long status = 0;
  std::string body;
  std::string error;  // transfer error, "" when a response came
};

struct Request {
  std::string url;
  std::string host;                  // Host header; "" keeps the URL's
  std::vector<std::string> resolve;  // "name:port:127.0.0.1" entries
  std::string ca_file;               // trust only this certificate
};

Response Fetch(const Request& req);

// True when something accepts connections on 127.0.0.1:port.
bool PortAnswers(int port);

}  // namespace varnok::apache::testing
