#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/account.h"
#include "platform/posix/path_walk.h"

namespace varnok::platform::account {
namespace {

std::string GroupName(gid_t gid) {
  std::vector<char> buf(16384);
  struct group gr {};
  struct group* out = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &out) == 0 && out) return gr.gr_name;
  return "#" + std::to_string(gid);
}

Account FromUid(uid_t uid, gid_t fallback_gid) {
  Account acc;
  acc.uid = uid;
  acc.gid = fallback_gid;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &out) == 0 && out) {
    acc.name = pw.pw_name;
    acc.gid = pw.pw_gid;
    acc.home = pw.pw_dir ? pw.pw_dir : "";
  } else {
    acc.name = "#" + std::to_string(uid);
  }
  acc.group = GroupName(acc.gid);
  return acc;
}

}  // namespace

namespace {

// The account's groups: its primary group and those the group database
// lists it in.
std::vector<gid_t> GroupsOf(const Account& acc) {
  std::vector<gid_t> groups{static_cast<gid_t>(acc.gid)};
  if (acc.name.empty() || acc.name[0] == '#') return groups;
  int n = 64;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<gid_t> list(static_cast<size_t>(n));
    int got = n;
    if (::getgrouplist(acc.name.c_str(), static_cast<gid_t>(acc.gid), list.data(), &got) >= 0) {
      list.resize(static_cast<size_t>(got));
      return list;
    }
    n = got > n ? got : n * 4;
  }
  return groups;
}

// The bits of mode that apply to the account, shifted down to r=4, w=2, x=1.
unsigned BitsFor(const struct stat& st, const Account& acc, const std::vector<gid_t>& groups, char* who) {
  if (st.st_uid == acc.uid) {
    *who = 'u';
    return (st.st_mode >> 6) & 7u;
  }
  for (gid_t g : groups) {
    if (g == st.st_gid) {
      *who = 'g';
      return (st.st_mode >> 3) & 7u;
    }
  }
  *who = 'o';
  return st.st_mode & 7u;
}

// Whether the account lacks a right on a folder: search on every folder on
// the way, read and search on the last one.
Result<Blocked> Judge(const Account& acc, const std::vector<gid_t>& groups, const std::string& folder, bool last) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Error::Sys("stat", folder, errno);
  char who = 'o';
  unsigned bits = BitsFor(st, acc, groups, &who);
  std::string lacks;
  if (last && !(bits & 4u)) lacks += "r";
  if (!(bits & 1u)) lacks += "x";
  if (lacks.empty()) return Blocked{};
  return Blocked{folder, static_cast<uint32_t>(st.st_mode & 07777), who, lacks};
}

// Walks the prefixes of an absolute, clean path as written.
Result<Blocked> Walk(const Account& acc, const std::vector<gid_t>& groups, const std::string& path) {
  std::vector<std::string> prefixes{"/"};
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > 1) prefixes.push_back(path.substr(0, i));
    }
  }
  for (size_t i = 0; i < prefixes.size(); ++i) {
    auto blocked = Judge(acc, groups, prefixes[i], i + 1 == prefixes.size());
    if (!blocked.ok() || !blocked->folder.empty()) return blocked;
  }
  return Blocked{};
}

}  // namespace

bool IsSuperuser() { return ::geteuid() == 0; }

bool RealUserIsSuperuser() { return ::getuid() == 0; }

Account Current() { return FromUid(::geteuid(), ::getegid()); }

Result<Blocked> CheckReach(const Account& account, const std::string& path) {
  if (account.uid == 0) return Blocked{};
  if (path.empty() || path[0] != '/') return Error::Format("check access to {}: not an absolute path", path);
  const std::vector<gid_t> groups = GroupsOf(account);
  auto given = Walk(account, groups, path);
  if (!given.ok() || !given->folder.empty()) return given;
  // Then as the system resolves it: the folders the links lead through,
  // which the path as written does not show.
  auto walk = posix::pathwalk::FromRoot(path);
  if (!walk.ok()) return walk.error();
  if (!walk->exists) return Error::Sys("stat", path, ENOENT);
  for (const std::string& folder : walk->searched) {
    auto blocked = Judge(account, groups, folder, false);
    if (!blocked.ok() || !blocked->folder.empty()) return blocked;
  }
  return Judge(account, groups, walk->resolved, true);
}

Result<Account> ByName(const std::string& name) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  int rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &out);
  if (rc != 0) return Error::Sys("look up account", name, rc);
  if (!out) return Error::Format("look up account {}: no such account", name);
  Account acc;
  acc.name = pw.pw_name;
  acc.uid = pw.pw_uid;
  acc.gid = pw.pw_gid;
  acc.home = pw.pw_dir ? pw.pw_dir : "";
  acc.group = GroupName(pw.pw_gid);
  return acc;
}

Result<Account> OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::Sys("stat", path, errno);
  return FromUid(st.st_uid, st.st_gid);
}

Account ForUid(uint32_t uid, uint32_t fallback_gid) {
  return FromUid(static_cast<uid_t>(uid), static_cast<gid_t>(fallback_gid));
}

Error GiveTo(const std::string& path, const Account& account) {
  if (::lchown(path.c_str(), static_cast<uid_t>(account.uid), static_cast<gid_t>(account.gid)) != 0) {
    return Error::Sys("chown", path, errno);
  }
  return Error();
}

}  // namespace varnok::platform::account
