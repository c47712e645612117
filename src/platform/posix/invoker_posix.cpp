#include "platform/invoker.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/lexpath.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace varnok::platform::invoker {
namespace {

// A positive decimal id, or nullopt.
std::optional<uint32_t> ParseID(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v >= UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

struct PasswdEntry {
  bool found = false;
  std::string name;
  gid_t gid = 0;
};

PasswdEntry LookupUID(uid_t uid) {
  PasswdEntry out;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (res) {
    out.found = true;
    out.name = res->pw_name ? res->pw_name : "";
    out.gid = res->pw_gid;
  }
  return out;
}

}  // namespace

std::optional<Owner> InvokingUser() {
  if (::geteuid() != 0) return std::nullopt;
  auto uid = ParseID(env::Lookup("SUDO_UID"));
  if (!uid) uid = ParseID(env::Lookup("PKEXEC_UID"));
  if (!uid) return std::nullopt;
  Owner o;
  o.uid = *uid;
  PasswdEntry pw = LookupUID(*uid);
  if (pw.found) {
    o.name = pw.name;
    o.gid = pw.gid;
  } else if (auto gid = ParseID(env::Lookup("SUDO_GID"))) {
    o.gid = *gid;
  } else {
    o.gid = static_cast<uint32_t>(-1);  // keep the group
  }
  return o;
}

std::string UserName() {
  if (auto o = InvokingUser()) return o->name;
  return LookupUID(::geteuid()).name;
}

Error GiveToInvokingUser(const std::string& path) {
  auto o = InvokingUser();
  if (!o) return Error();
  if (::lchown(path.c_str(), o->uid, static_cast<gid_t>(o->gid)) != 0) return Error::Sys("chown", path, errno);
  return Error();
}

Error MkdirAllForUser(const std::string& path, uint32_t mode) {
  // The missing folders, deepest first, so they can be handed over after
  // MkdirAll made them.
  std::vector<std::string> missing;
  if (InvokingUser()) {
    std::string p = lexpath::Clean(path);
    while (true) {
      auto st = fs::Lstat(p);
      if (!st.ok() || st->exists) break;
      missing.push_back(p);
      std::string parent = lexpath::Dir(p);
      if (parent == p) break;
      p = parent;
    }
  }
  if (Error err = fs::MkdirAll(path, mode)) return err;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (Error err = GiveToInvokingUser(*it)) return err;
  return Error();
}

}  // namespace varnok::platform::invoker
