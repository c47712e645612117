#include "platform/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/lexpath.h"
#include "platform/env.h"

namespace varnok::platform::tempfile {
namespace {

// Names need only be hard to guess; O_EXCL is what keeps them safe.
std::string RandomName() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device rd;  // the kernel's random source on Linux
  std::string out;
  for (int i = 0; i < 12; ++i) out += kDigits[rd() % 36];
  return out;
}

}  // namespace

std::string SystemDir() {
  std::string dir = env::Get("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

Result<File> File::Create(const std::string& dir, std::string_view pattern, uint32_t mode) {
  std::string prefix(pattern), suffix;
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    path = lexpath::Join({dir, prefix + RandomName() + suffix});
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) return Error::Sys("open", path, errno);
  }
  if (fd < 0) return Error::Sys("open", path, EEXIST);
  // The mode given at open is narrowed by the umask; set it exactly.
  if (::fchmod(fd, mode & 07777) != 0) {
    Error err = Error::Sys("chmod", path, errno);
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  }
  return File(path, fd);
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

Error File::Write(std::string_view data) {
  if (fd_ < 0) return Error::Sys("write", path_, EBADF);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Sys("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error File::Close() {
  if (fd_ < 0) return Error();
  Error err;
  if (::fsync(fd_) != 0) err = Error::Sys("sync", path_, errno);
  if (::close(fd_) != 0 && !err) err = Error::Sys("close", path_, errno);
  fd_ = -1;
  return err;
}

Result<std::string> CreateWith(const std::string& dir, std::string_view pattern,
                               std::string_view data, uint32_t mode) {
  auto file = File::Create(dir, pattern, mode);
  if (!file.ok()) return file.error();
  Error err = file->Write(data);
  Error close_err = file->Close();
  if (!err) err = close_err;
  if (err) {
    ::unlink(file->path().c_str());
    return err;
  }
  return file->path();
}

RemoveOnExit::~RemoveOnExit() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace varnok::platform::tempfile
