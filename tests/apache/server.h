#pragma once
// Test support: the home's Apache started and stopped as the system does
// it (detached, with a PID file), and a small HTTP client.

#include <string>
#include <vector>

namespace varnok::apache::testing {

// httpd of the home started as the service "apache" with the start
// arguments, stopped (with its workers and php-cgi processes) when the
// object goes away.
class RunningApache {
 public:
  // Starts httpd and waits for the port; throws with the reason and the
  // start log when it does not answer.
  explicit RunningApache(int http_port);
  ~RunningApache();
  RunningApache(const RunningApache&) = delete;
  RunningApache& operator=(const RunningApache&) = delete;
};

struct Response {
  long status = 0;
  std::string body;
  std::string error;  // transfer error, "" when a response came
  std::string peer_subject;  // the server certificate's subject, with any_certificate
};

struct Request {
  std::string url;
  std::string host;                  // Host header; "" keeps the URL's
  std::vector<std::string> resolve;  // "name:port:127.0.0.1" entries
  std::string ca_file;               // trust only this certificate
  bool any_certificate = false;      // accept any server certificate, and report its subject
};

Response Fetch(const Request& req);

// True when something accepts connections on 127.0.0.1:port.
bool PortAnswers(int port);

}  // namespace varnok::apache::testing
