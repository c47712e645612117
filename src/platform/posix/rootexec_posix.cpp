#include "platform/rootexec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/lexpath.h"
#include "platform/account.h"
#include "platform/fs.h"

namespace varnok::platform::rootexec {
namespace {

std::string Absolute(const std::string& path) {
  if (lexpath::IsAbs(path)) return lexpath::Clean(path);
  auto cwd = fs::Getwd();
  return cwd.ok() ? lexpath::AbsFrom(*cwd, path) : lexpath::Clean(path);
}

Error Judge(const std::string& exe, const std::string& path, const struct stat& st, bool is_link) {
  const std::string head = "refusing to run " + exe + " as root: " + path;
  if (st.st_uid != 0) {
    auto owner = account::OwnerOf(path);
    return Error::New(head + " belongs to " + (owner.ok() ? owner->name : "#" + std::to_string(st.st_uid)));
  }
  if (is_link) return Error();
  bool by_others = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (by_others && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
    return Error::New(head + " is writable by other accounts");
  return Error();
}

Error CheckEntry(const std::string& exe, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::Sys("stat", path, errno);
  return Judge(exe, path, st, S_ISLNK(st.st_mode));
}

}  // namespace

Error CheckStartable(const std::string& exe, const std::string& top) {
  if (!account::IsSuperuser()) return Error();
  const std::string file = Absolute(exe);
  const std::string root = Absolute(top);
  // A missing program is the start's own failure to report.
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0 && errno == ENOENT) return Error();
  if (Error err = CheckEntry(exe, file)) return err;
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return Error::Sys("stat", file, errno);
  if (Error err = Judge(exe, file, target, false)) return err;
  const std::string stop = lexpath::IsWithin(root, file) ? root : "/";
  for (std::string dir = lexpath::Dir(file);; dir = lexpath::Dir(dir)) {
    if (Error err = CheckEntry(exe, dir)) return err;
    if (dir == stop || dir == lexpath::Dir(dir)) break;
  }
  return Error();
}

}  // namespace varnok::platform::rootexec
