#pragma once
// File-system facility.  Every function is thread-safe (it keeps no state)
// and returns an Error wrapping the system error code, so callers can test
// Is(ENOENT), Is(EEXIST), ...; messages read like "open /x: no such file or
// directory".
//
// Two ways of writing a whole file:
//  - WriteReplace: a temporary file beside the target (TempName), created
//    with O_CREAT|O_EXCL|O_NOFOLLOW, written, given its mode and renamed
//    over the target.  A reader sees the old or the new text, never a mix;
//    on failure the target is untouched and the temporary file removed.
//    The durability says whether the data is flushed before the rename.
//  - WriteInPlace: open (creating with the mode), truncate, write.  For files
//    that other programs hold open or that the design writes in place.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnok::platform::fs {

struct FileInfo {
  bool exists = false;
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;  // only from Lstat
  uint32_t mode = 0;        // permission bits
  int64_t size = 0;
  // The file's identity: two names with equal dev and ino are the same
  // file (device and inode number here; volume serial number and file
  // index on Windows).
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
};

// Whole file of at most max_bytes: a regular file's size is looked at
// before anything is read, and no more than max_bytes + 1 bytes are read
// from anything else; a larger file fails with "read <path>: file too large
// (more than <max_bytes>)".
Result<std::string> ReadFile(const std::string& path, int64_t max_bytes = int64_t(1) << 30);
// The most a file of settings that the programs read as they start
// (config.json, data-dir.txt, php.ini and its templates) may hold: far
// above any real one (a home of 5,000 sites, links and site settings writes
// about 1 MiB), so that a padded file costs no command, and no php call
// through the launcher, its time and memory.
constexpr int64_t kMaxSettingsFile = int64_t(16) << 20;
// ReadFile bounded by kMaxSettingsFile.
Result<std::string> ReadSettingsFile(const std::string& path);
// At most limit bytes from the start of a regular file, links followed.
// Anything else (a folder, a FIFO, a device) fails with EINVAL and is never
// read: the file is opened non-blocking and checked again once open, so a
// FIFO swapped in under the name cannot block the caller.
Result<std::string> ReadHead(const std::string& path, size_t limit);

enum class Durability {
  // Flushed to the disk before the rename: files whose loss matters
  // (config.json, keys, certificates, the hosts exchange).
  kSync,
  // Not flushed: files the system writes again whenever they differ from
  // what it would write (Apache's configuration).  The caller calls SyncDir
  // once on the folder after a batch.
  kRegenerated,
};

// Temporary names.  A file has kTempSlots of them, "<name>.<slot>.tmp", with
// a name longer than 200 bytes cut to 191 bytes and "~" and 8 hexadecimal
// digits of a hash of the whole name, so a temporary name stays within 210
// bytes whatever the file's name.  A writer holds its temporary open and
// locked until the rename; every write looks at all slots of its file,
// takes a free one and removes those no living writer holds, so the
// temporaries of dead writers never outlive the file's next write and
// never exceed kTempSlots.  All slots held by living writers fail with
// "create <temporary>: file exists" (EEXIST).
constexpr int kTempSlots = 4;
std::string TempName(const std::string& name, int slot);

Error WriteReplace(const std::string& path, std::string_view data, uint32_t mode, Durability durability);
// Flushes a folder's entries (the renames done in it) to the disk.
Error SyncDir(const std::string& path);
Error WriteInPlace(const std::string& path, std::string_view data, uint32_t mode);
// Appends, creating the file with mode when missing.
Error Append(const std::string& path, std::string_view data, uint32_t mode);

// Missing paths give exists == false and no error; other failures an error.
Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
// Exists and is not a folder (a link counts as what it names).
bool IsFile(const std::string& path);

// Creates path and every missing parent with mode; an existing folder is no
// error, an existing non-folder is ENOTDIR.
Error MkdirAll(const std::string& path, uint32_t mode = 0755);
// Removes a file or an empty folder.
Error Remove(const std::string& path);
// Removes a tree without following symbolic links; a missing path is no error.
Error RemoveAll(const std::string& path);
Error Rename(const std::string& from, const std::string& to);
Error Chmod(const std::string& path, uint32_t mode);
// Creates a symbolic link at link naming target; an existing link is an
// error ("symlink <link>: file exists").
Error Symlink(const std::string& target, const std::string& link);

struct DirEntry {
  std::string name;
  bool is_dir = false;      // the entry itself (a link is not a folder here)
  bool is_symlink = false;
};
// Entries in byte order of their names, without "." and "..".
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

// The working directory.
Result<std::string> Getwd();
// The path with every symbolic link resolved (the file must exist).
Result<std::string> EvalSymlinks(const std::string& path);
// The target of a symbolic link.
Result<std::string> Readlink(const std::string& path);

// The form of a cleaned path in which two paths are equal exactly when the
// platform's file names are: the path unchanged here, where names are
// case-sensitive (Windows folds letter case).  Every comparison of folders
// and programs by path goes through it.
std::string PathKey(std::string_view path);

// An exclusive advisory lock on a lock file (created with mode 0600 when
// missing), held until the object is destroyed.  Blocks until granted.
class FileLock {
 public:
  static Result<FileLock> Acquire(const std::string& lock_path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  struct Held;  // the open lock file
  explicit FileLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace varnok::platform::fs
