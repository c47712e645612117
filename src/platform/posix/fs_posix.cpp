#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <random>

#include "base/lexpath.h"
#include "platform/posix/posix_util.h"

namespace varnok::platform::fs {
namespace {

Error SysErr(const char* op, const std::string& path) { return Error::Sys(op, path, errno); }



std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000ULL);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, int64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysErr("open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = SysErr("read", path);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(out.size()) > max_bytes) {
      ::close(fd);
      return Error::New("read " + path + ": file too large");
    }
  }
  ::close(fd);
  return out;
}

Result<std::string> ReadHead(const std::string& path, size_t limit) {
  // The status is looked at before opening so that no device or FIFO is
  // ever opened, and again on the descriptor in case the name changed.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SysErr("stat", path);
  if (!S_ISREG(st.st_mode)) return Error::Sys("read", path, EINVAL);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return SysErr("open", path);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error::Sys("read", path, EINVAL);
  }
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = SysErr("read", path);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

Error WriteReplace(const std::string& path, std::string_view data, uint32_t mode) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path + "." + RandomSuffix() + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) return SysErr("open", tmp);
  }
  if (fd < 0) return SysErr("open", tmp);
  Error err = posix::WriteAllFd(fd, data, tmp);
  if (!err && ::fchmod(fd, mode) != 0) err = SysErr("chmod", tmp);
  if (!err && ::fsync(fd) != 0) err = SysErr("sync", tmp);
  if (::close(fd) != 0 && !err) err = SysErr("close", tmp);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = Error::Sys("rename", tmp + " " + path, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

Error WriteInPlace(const std::string& path, std::string_view data, uint32_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777);
  if (fd < 0) return SysErr("open", path);
  Error err = posix::WriteAllFd(fd, data, path);
  if (::close(fd) != 0 && !err) err = SysErr("close", path);
  return err;
}

Error Append(const std::string& path, std::string_view data, uint32_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode & 0777);
  if (fd < 0) return SysErr("open", path);
  Error err = posix::WriteAllFd(fd, data, path);
  if (::close(fd) != 0 && !err) err = SysErr("close", path);
  return err;
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return SysErr("stat", path);
  }
  return posix::InfoFromStat(st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return SysErr("lstat", path);
  }
  return posix::InfoFromStat(st);
}

bool Exists(const std::string& path) {
  auto st = Stat(path);
  return st.ok() && st->exists;
}

bool IsDir(const std::string& path) {
  auto st = Stat(path);
  return st.ok() && st->is_dir;
}

Error MkdirAll(const std::string& path, uint32_t mode) {
  auto st = Stat(path);
  if (st.ok() && st->exists) {
    return st->is_dir ? Error() : Error::Sys("mkdir", path, ENOTDIR);
  }
  std::string parent = lexpath::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST && IsDir(path)) return Error();
    return SysErr("mkdir", path);
  }
  return Error();
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Error();
    if (errno != ENOTDIR) e = errno;
  }
  return Error::Sys("remove", path, e);
}

Error RemoveAll(const std::string& path) {
  auto st = Lstat(path);
  if (!st.ok()) return st.error();
  if (!st->exists) return Error();
  if (st->is_dir) {
    auto entries = ReadDir(path);
    if (!entries.ok()) return entries.error();
    for (const auto& e : *entries) {
      if (Error err = RemoveAll(path + "/" + e.name)) return err;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return SysErr("remove", path);
    return Error();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysErr("remove", path);
  return Error();
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::Sys("rename", from + " " + to, errno);
  return Error();
}

Error Chmod(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return SysErr("chmod", path);
  return Error();
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return SysErr("open", path);
  std::vector<DirEntry> out;
  while (struct dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.is_dir = S_ISDIR(st.st_mode);
        e.is_symlink = S_ISLNK(st.st_mode);
      }
    } else {
      e.is_dir = type == DT_DIR;
      e.is_symlink = type == DT_LNK;
    }
    out.push_back(std::move(e));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> Getwd() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Error::Sys("getwd", "", errno);
  return std::string(buf);
}

Result<std::string> EvalSymlinks(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return Error::Sys("lstat", path, errno);
  return std::string(buf);
}

Result<std::string> Readlink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return SysErr("readlink", path);
  return std::string(buf, static_cast<size_t>(n));
}

std::string PathKey(std::string_view path) { return std::string(path); }

Result<FileLock> FileLock::Acquire(const std::string& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return SysErr("open", lock_path);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error err = SysErr("lock", lock_path);
    ::close(fd);
    return err;
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace varnok::platform::fs
