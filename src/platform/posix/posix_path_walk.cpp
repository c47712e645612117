#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "base/lexpath.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/posix/path_walk.h"

namespace varnok::platform::posix::pathwalk {
namespace {

// Links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// Writable by an account besides the owner: everybody, or a group that is
// not the superuser's.
bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::Sys("stat", path, errno);
  return st;
}

void PushNames(std::deque<std::string>& rest, const std::string& path) {
  auto names = text::Split(path, '/');
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (!it->empty() && *it != ".") rest.push_front(*it);
}

}  // namespace

// Holds the entry when another account owns it or open is set; an entry
// met again (a link leading back) is held once.
void Walker::Note(const std::string& path, const struct stat& st, bool open) {
  if (st.st_uid == 0 && !open) return;
  for (Hold& h : walk_.holds) {
    if (h.path == path) {
      h.open = h.open || open;
      return;
    }
  }
  walk_.holds.push_back({path, static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid), open});
}

Result<Walker> Walker::AtRoot() {
  Walker w;
  w.cur_ = "/";
  auto st = Lstat(w.cur_);
  if (!st.ok()) return st.error();
  w.cur_st_ = *st;
  w.Note(w.cur_, w.cur_st_, false);
  return w;
}

Error Walker::Take(const std::string& names, const std::string& whole) {
  std::deque<std::string> rest;
  PushNames(rest, names);
  if (missing_) {
    for (const std::string& more : rest) walk_.resolved = lexpath::Join({walk_.resolved, more});
    return Error();
  }
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      cur_ = lexpath::Dir(cur_);
      auto st = Lstat(cur_);
      if (!st.ok()) return st.error();
      cur_st_ = *st;
      continue;
    }
    std::string next = lexpath::Join({cur_, name});
    walk_.searched.push_back(cur_);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return Error::Sys("stat", next, errno);
      // The folder where the missing rest would be made is the last entry.
      Note(cur_, cur_st_, OthersMayWrite(cur_st_));
      missing_ = true;
      walk_.last = cur_;
      walk_.resolved = next;
      for (const std::string& more : rest) walk_.resolved = lexpath::Join({walk_.resolved, more});
      return Error();
    }
    // A folder a name is looked up in: others may swap that name unless the
    // sticky bit stops them.
    Note(cur_, cur_st_, OthersMayWrite(cur_st_) && (cur_st_.st_mode & S_ISVTX) == 0);
    Note(next, st, false);
    if (S_ISLNK(st.st_mode)) {
      if (++links_ > kMaxLinks) return Error::Sys("resolve", whole, ELOOP);
      auto target = fs::Readlink(next);
      if (!target.ok()) return target.error();
      PushNames(rest, *target);
      if (lexpath::IsAbs(*target)) {
        cur_ = "/";
        auto root = Lstat(cur_);
        if (!root.ok()) return root.error();
        cur_st_ = *root;
      }
      continue;
    }
    cur_ = next;
    cur_st_ = st;
  }
  return Error();
}

Walk Walker::Finished() const {
  if (missing_) return walk_;
  Walker done = *this;
  // The last entry: held when others may write it at all.
  done.Note(cur_, cur_st_, OthersMayWrite(cur_st_));
  done.walk_.resolved = cur_;
  done.walk_.last = cur_;
  done.walk_.exists = true;
  return std::move(done.walk_);
}

Result<Walk> FromRoot(const std::string& path) {
  // Not cleaned first: ".." goes to the folder holding where the walk
  // stands, links followed, as the system takes it, which is not always
  // the name before it ("link/.." is not ".").
  std::string abs = path;
  if (!lexpath::IsAbs(abs)) {
    auto cwd = fs::Getwd();
    if (!cwd.ok()) return cwd.error();
    abs = *cwd + "/" + abs;
  }
  auto walker = Walker::AtRoot();
  if (!walker.ok()) return walker.error();
  if (Error err = walker->Take(abs, abs)) return err;
  return walker->Finished();
}

}  // namespace varnok::platform::posix::pathwalk
