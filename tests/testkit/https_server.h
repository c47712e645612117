#pragma once
// A small HTTP/1.1 server for download tests, plain or TLS, on a free port
// of 127.0.0.1, serving canned replies from its own threads.  Replies can
// redirect, fail, cut the body short, stall, use chunked framing, gzip, or
// end the body by closing the connection.  The TLS certificate comes from a
// test certificate authority made at run time.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace varnok::testkit {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, as PEM files in dir.
struct TestCerts {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
TestCerts MakeTestCerts(const std::string& dir);

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Reply {
  enum class Framing { kLength, kChunked, kClose };

  int status = 200;
  std::string reason = "OK";  // "" leaves the status line without a phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::kLength;
  bool gzip = false;             // Content-Encoding: gzip; a length is the compressed one
  long long cut_after = -1;      // close after this many body bytes (the full length announced)
  bool stall = false;            // after the bytes sent, hold the connection without sending
  size_t piece = 0;              // send the body in pieces of this size ...
  int piece_delay_ms = 0;        // ... with this pause between them

  static Reply Text(std::string body, int status = 200, std::string reason = "OK");
  static Reply Redirect(const std::string& location, int status = 302);
  static Reply NotFound();
};

using Handler = std::function<Reply(const Request&)>;

class TestServer {
 public:
  // A plain server, or a TLS server with the certificates.
  explicit TestServer(const TestCerts* tls = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void Serve(const std::string& path, Reply reply);
  void Serve(const std::string& path, Handler handler);

  // "https://127.0.0.1:<port>" (or http).
  std::string Base() const;
  int Port() const { return port_; }
  std::vector<Request> Requests() const;
  int Hits(const std::string& path) const;

 private:
  void AcceptLoop();
  void HandleConnection(int fd);
  Reply Dispatch(const Request& req);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  platform::posix::UniqueFd listen_fd_;
  platform::posix::Pipe wake_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> log_;
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
};

// The gzip form of data (stored deflate blocks), as a server sends it.
std::string Gzip(const std::string& data);

}  // namespace varnok::testkit
