#pragma once
// An owned file descriptor, the one place where the POSIX code closes one:
// the descriptor is closed when its owner goes, or earlier by Close when
// the caller wants to know whether closing failed (a late write error).
// Move-only; -1 stands for "none".  Not part of the platform interface.

#include <unistd.h>

#include <utility>

namespace varnok::platform::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (ignoring errors) and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now: 0, or -1 with errno set.  The descriptor is gone either
  // way (Linux releases it even when close reports an error).
  int Close() { return fd_ >= 0 ? ::close(Release()) : 0; }

 private:
  int fd_ = -1;
};

// The two ends of a pipe (O_CLOEXEC).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// Opens a pipe; false with errno set when the system refuses.
bool OpenPipe(Pipe& pipe);

}  // namespace varnok::platform::posix
