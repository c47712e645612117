#include "platform/posix/replace_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/lexpath.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/unique_fd.h"

namespace varnok::platform::posix {
namespace {

// A writer holds its temporary open with an exclusive flock from creation
// to rename; the lock dies with the process.  A temporary that can be
// locked therefore belongs to a dead writer and may go.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the entry at `at` when it is a dead writer's temporary: a link or
// a special file (never ours, never followed), or a regular file nobody
// holds.  True when the name is free afterwards.
bool ReapIfDead(int dirfd, const std::string& at) {
  struct stat st {};
  if (::fstatat(dirfd, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return ::unlinkat(dirfd, at.c_str(), 0) == 0 || errno == ENOENT;
  UniqueFd fd(::openat(dirfd, at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a live writer
  // Locked: no writer can take this file any more, so the name keeps
  // pointing at it until it is removed here.
  struct stat now {};
  if (::fstatat(dirfd, at.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!SameFile(now, held)) return false;
  return ::unlinkat(dirfd, at.c_str(), 0) == 0 || errno == ENOENT;
}

// Creates the temporary of one slot, locked and checked to be still under
// its name (a reaper may have removed it between creation and locking).
// -1 with errno EEXIST when the slot is taken by a live writer.
int CreateHeld(int dirfd, const std::string& at, uint32_t mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::openat(dirfd, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!fd.valid()) {
      if (errno != EEXIST) return -1;
      if (!ReapIfDead(dirfd, at)) {
        errno = EEXIST;
        return -1;
      }
      continue;
    }
    struct stat mine {}, named {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0 ||
        ::fstatat(dirfd, at.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(mine, named)) {
      continue;  // being reaped: our file is gone or going; try again
    }
    return fd.Release();
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Error ReplaceAt(const Folder& dir, const std::string& name, std::string_view data, uint32_t mode,
                fs::Durability durability) {
  const std::string shown = lexpath::Join({dir.shown, name});
  int fd = -1;
  std::string tmp_at, tmp_shown;
  Error busy;
  // Every slot is looked at: the first free one is taken, and the others
  // left by dead writers are removed, so they never pile up.
  for (int slot = 0; slot < fs::kTempSlots; ++slot) {
    const std::string tmp = fs::TempName(name, slot);
    const std::string at = dir.at + tmp;
    if (fd >= 0) {
      ReapIfDead(dir.fd, at);
      continue;
    }
    fd = CreateHeld(dir.fd, at, mode);
    if (fd >= 0) {
      tmp_at = at;
      tmp_shown = lexpath::Join({dir.shown, tmp});
    } else if (errno == EEXIST) {
      busy = Error::Sys("create", lexpath::Join({dir.shown, tmp}), EEXIST);
    } else {
      return Error::Sys("create", lexpath::Join({dir.shown, tmp}), errno);
    }
  }
  if (fd < 0) return busy;
  UniqueFd file(fd);
  Error err = WriteAllFd(file.get(), data, tmp_shown);
  if (!err && ::fchmod(file.get(), mode & 07777) != 0) err = Error::Sys("chmod", tmp_shown, errno);
  if (!err && durability == fs::Durability::kSync && ::fsync(file.get()) != 0)
    err = Error::Sys("sync", tmp_shown, errno);
  if (!err && ::renameat(dir.fd, tmp_at.c_str(), dir.fd, (dir.at + name).c_str()) != 0)
    err = Error::Sys("rename", tmp_shown + " " + shown, errno);
  if (err) ::unlinkat(dir.fd, tmp_at.c_str(), 0);
  // Closing releases the lock; a close error after the rename cannot undo it.
  if (file.Close() != 0 && !err) err = Error::Sys("close", tmp_shown, errno);
  return err;
}

}  // namespace varnok::platform::posix
