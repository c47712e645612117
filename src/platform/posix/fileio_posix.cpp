#include "platform/posix/posix_util.h"
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/lexpath.h"

namespace varnok::platform::fileio {

Result<File> File::Create(const std::string& path, uint32_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
  if (fd < 0) return Error::Sys("open", path, errno);
  return File(fd, path);
}

Result<File> File::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Sys("open", path, errno);
  return File(fd, path);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::Read(char* buf, size_t n) {
  if (fd_ < 0) return Error::Sys("read", path_, EBADF);
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Error::Sys("read", path_, errno);
  }
}

Error File::Seek(int64_t offset) {
  if (fd_ < 0) return Error::Sys("seek", path_, EBADF);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Error::Sys("seek", path_, errno);
  return Error();
}

Error File::Write(std::string_view data) {
  if (fd_ < 0) return Error::Sys("write", path_, EBADF);
  return posix::WriteAllFd(fd_, data, path_);
}

Error File::Close() {
  if (fd_ < 0) return Error::Sys("close", path_, EBADF);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return Error::Sys("close", path_, errno);
  return Error();
}

Result<std::string> MkdirTemp(const std::string& dir, const std::string& prefix, uint32_t mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = lexpath::Join({dir, prefix + std::to_string(rng() % 10000000000ULL)});
    if (::mkdir(path.c_str(), mode & 07777) == 0) return path;
    if (errno != EEXIST) return Error::Sys("mkdir", path, errno);
  }
  return Error::Sys("mkdir", path, EEXIST);
}

}  // namespace varnok::platform::fileio
