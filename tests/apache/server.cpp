#include "server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "apache/apache.h"
#include "base/lexpath.h"
#include "paths/paths.h"
#include "platform/fs.h"

namespace varnok::apache::testing {
namespace {

bool WaitExit(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

bool PortAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

RunningApache::RunningApache(int http_port) {
  const std::string log = lexpath::Join({paths::LogsDir(), "apache-stdout.log"});
  (void)platform::fs::MkdirAll(paths::LogsDir(), 0755);
  std::vector<std::string> argv = {HttpdPath()};
  for (const auto& a : StartArgs()) argv.push_back(a);
  const std::string dir = lexpath::Dir(HttpdPath());

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  ::setpgid(pid_, pid_);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!PortAnswers(http_port)) {
    int status = 0;
    bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      if (!exited) ::kill(-pid_, SIGKILL), ::waitpid(pid_, &status, 0);
      pid_ = -1;
      auto text = platform::fs::ReadFile(log);
      throw std::runtime_error("httpd did not answer: " + (text.ok() ? *text : std::string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

RunningApache::~RunningApache() {
  if (pid_ <= 0) return;
  // httpd ends its workers and their php-cgi processes on SIGTERM.
  ::kill(pid_, SIGTERM);
  if (!WaitExit(pid_, std::chrono::seconds(10))) {
    ::kill(-pid_, SIGKILL);
    WaitExit(pid_, std::chrono::seconds(5));
  }
}

Response Fetch(const Request& req) {
  Response resp;
  CURL* curl = curl_easy_init();
  if (!curl) {
    resp.error = "curl_easy_init failed";
    return resp;
  }
  struct curl_slist* headers = nullptr;
  struct curl_slist* resolve = nullptr;
  if (!req.host.empty()) headers = curl_slist_append(headers, ("Host: " + req.host).c_str());
  for (const auto& r : req.resolve) resolve = curl_slist_append(resolve, r.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp.body);
  if (!req.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req.ca_file.c_str());
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) resp.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return resp;
}

}  // namespace varnok::apache::testing
