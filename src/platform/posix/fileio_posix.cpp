#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/lexpath.h"
#include "platform/posix/fileio_handle.h"
#include "platform/posix/posix_util.h"

namespace varnok::platform::fileio {

Result<File> File::Create(const std::string& path, uint32_t mode) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777));
  if (!fd.valid()) return Error::Sys("open", path, errno);
  return File(std::make_unique<Handle>(Handle{std::move(fd)}), path);
}

Result<File> File::Open(const std::string& path) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::Sys("open", path, errno);
  return File(std::make_unique<Handle>(Handle{std::move(fd)}), path);
}

File::File(std::unique_ptr<Handle> handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

Result<size_t> File::Read(char* buf, size_t n) {
  if (!handle_) return Error::Sys("read", path_, EBADF);
  for (;;) {
    ssize_t got = ::read(handle_->fd.get(), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Error::Sys("read", path_, errno);
  }
}

Error File::Seek(int64_t offset) {
  if (!handle_) return Error::Sys("seek", path_, EBADF);
  if (::lseek(handle_->fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return Error::Sys("seek", path_, errno);
  return Error();
}

Error File::Write(std::string_view data) {
  if (!handle_) return Error::Sys("write", path_, EBADF);
  return posix::WriteAllFd(handle_->fd.get(), data, path_);
}

Error File::Close() {
  if (!handle_) return Error::Sys("close", path_, EBADF);
  std::unique_ptr<Handle> closing = std::move(handle_);
  int rc = closing->fd.Close();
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
