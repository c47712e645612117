#include "platform/posix/posix_util.h"
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace varnok::platform::fs {

Result<ExclusiveFile> ExclusiveFile::Create(const std::string& path, uint32_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (fd < 0) return Error::Sys("create", path, errno);
  if (::fchmod(fd, mode & 07777) != 0) {
    Error err = Error::Sys("chmod", path, errno);
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  }
  return ExclusiveFile(fd, path);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ExclusiveFile::~ExclusiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error ExclusiveFile::Write(std::string_view data) {
  if (fd_ < 0) return Error::Sys("write", path_, EBADF);
  return posix::WriteAllFd(fd_, data, path_);
}

Error ExclusiveFile::Close() {
  if (fd_ < 0) return Error::Sys("close", path_, EBADF);
  Error err;
  if (::fsync(fd_) != 0) err = Error::Sys("sync", path_, errno);
  if (::close(fd_) != 0 && !err) err = Error::Sys("close", path_, errno);
  fd_ = -1;
  return err;
}

}  // namespace varnok::platform::fs
