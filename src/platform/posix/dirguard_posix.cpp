#include "platform/dirguard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "base/lexpath.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/safefile_internal.h"

namespace varnok::platform::dirguard {

const Error kNotDirectory = Error::New("not a directory");
const Error kLinkRefused = Error::New("link refused");
const Error kElsewhere = Error::New("resolves elsewhere");

namespace {

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string RandomDigits() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000ULL);
}


Error WriteAll(int fd, std::string_view data, const std::string& shown) {
  return safefile::PwriteAll(fd, data, 0, shown);
}

}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
  return fs::PathKey(lexpath::Clean(a)) == fs::PathKey(lexpath::Clean(b));
}

Result<Dir> Dir::Lock(const std::string& path) {
  std::string abs = path;
  if (!lexpath::IsAbs(abs)) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return Error::Sys("getwd", "", errno);
    abs = lexpath::AbsFrom(cwd, path);
  } else {
    abs = lexpath::Clean(abs);
  }
  if (abs.find('\0') != std::string::npos) return Error::Sys("open", abs, EINVAL);

  int fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // O_NOFOLLOW on a link gives ELOOP, O_DIRECTORY on a file ENOTDIR; the
    // entry itself tells which refusal to report.
    struct stat st {};
    if ((e == ELOOP || e == ENOTDIR) && ::lstat(abs.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode))
        return Error::WithCause(abs + " is a junction or symbolic link; refusing to use it", kLinkRefused);
      if (!S_ISDIR(st.st_mode)) return Error::WithCause(abs + " is not a directory", kNotDirectory);
    }
    return Error::Sys("open", abs, e);
  }
  Dir dir(fd, abs);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::Sys("stat", abs, errno);
  if (!S_ISDIR(st.st_mode)) return Error::WithCause(abs + " is not a directory", kNotDirectory);

  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
  if (n < 0) return Error::Wrap("resolve " + abs, Error::Sys("readlink", proc, errno));
  std::string real(buf, static_cast<size_t>(n));
  if (!SamePath(real, abs)) {
    return Error::WithCause(abs + " resolves to " + real + " (junction in path?); refusing to use it", kElsewhere);
  }
  return dir;
}

Dir::Dir(Dir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() { Release(); }

void Dir::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<fs::FileInfo> Dir::Lstat(const std::string& name) const {
  std::string shown = lexpath::Join({path_, name});
  if (!PlainName(name)) return Error::Sys("lstat", shown, EINVAL);
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fs::FileInfo{};
    return Error::Sys("lstat", shown, errno);
  }
  return posix::InfoFromStat(st);
}

Error Dir::Mkdir(const std::string& name, uint32_t mode) const {
  std::string shown = lexpath::Join({path_, name});
  if (!PlainName(name)) return Error::Sys("mkdir", shown, EINVAL);
  if (::mkdirat(fd_, name.c_str(), mode & 07777) != 0) return Error::Sys("mkdir", shown, errno);
  struct stat parent {};
  if (::fstat(fd_, &parent) != 0) return Error::Sys("stat", path_, errno);
  if (::geteuid() == 0 &&
      ::fchownat(fd_, name.c_str(), parent.st_uid, parent.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
    return Error::Sys("chown", shown, errno);
  return Error();
}

Result<std::string> Dir::ReadRegular(const std::string& name, int64_t max_bytes) const {
  std::string shown = lexpath::Join({path_, name});
  if (!PlainName(name)) return Error::Sys("lstat", shown, EINVAL);
  if (fd_ < 0) return Error::Sys("lstat", shown, EBADF);
  return safefile::ReadRegularAt(fd_, name, shown, max_bytes);
}

Error Dir::WriteReplace(const std::string& name, std::string_view data, uint32_t mode) const {
  std::string shown = lexpath::Join({path_, name});
  if (!PlainName(name)) return Error::Sys("open", shown, EINVAL);
  if (fd_ < 0) return Error::Sys("open", shown, EBADF);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = name + "." + RandomDigits() + ".tmp";
    fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) return Error::Sys("open", lexpath::Join({path_, tmp}), errno);
  }
  std::string tmp_shown = lexpath::Join({path_, tmp});
  if (fd < 0) return Error::Sys("open", tmp_shown, EEXIST);
  Error err = WriteAll(fd, data, tmp_shown);
  if (!err && ::fchmod(fd, mode & 07777) != 0) err = Error::Sys("chmod", tmp_shown, errno);
  if (!err && ::fsync(fd) != 0) err = Error::Sys("sync", tmp_shown, errno);
  if (::close(fd) != 0 && !err) err = Error::Sys("close", tmp_shown, errno);
  if (!err && ::renameat(fd_, tmp.c_str(), fd_, name.c_str()) != 0)
    err = Error::Sys("rename", tmp_shown + " " + shown, errno);
  if (err) ::unlinkat(fd_, tmp.c_str(), 0);
  return err;
}

}  // namespace varnok::platform::dirguard
