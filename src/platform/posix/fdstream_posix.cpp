#include "platform/fdstream.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace varnok::platform::fdstream {
namespace {

// Holds SIGPIPE back for this thread while a write runs, so that a closed
// pipe shows up as EPIPE; a SIGPIPE that the write raised is taken off the
// pending set before the mask is restored.  One that was already pending
// before the write is left alone for its owner.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      struct timespec zero {};
      while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

Result<size_t> FdReader::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Error::Sys("read", name_, errno);
  }
}

Error FdWriter::Write(const char* data, size_t n) {
  if (n == 0) return Error();
  SigpipeGuard guard;
  while (n > 0) {
    ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      if (code == EPIPE) guard.Raised();
      return Error::Sys("write", name_, code);
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return Error();
}

}  // namespace varnok::platform::fdstream
