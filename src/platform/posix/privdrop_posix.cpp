#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/lexpath.h"
#include "platform/fs.h"
#include "platform/privdrop.h"

namespace varnok::platform::privdrop {
namespace {

// Links followed from the home before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

std::string Absolute(const std::string& path) {
  if (lexpath::IsAbs(path)) return lexpath::Clean(path);
  auto cwd = fs::Getwd();
  return cwd.ok() ? lexpath::AbsFrom(*cwd, path) : lexpath::Clean(path);
}

}  // namespace

std::optional<account::Account> OwnerOtherThanRoot(const std::string& path) {
  std::string p = Absolute(path);
  for (int links = 0; links <= kMaxLinks;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      if (st.st_uid != 0) {
        auto owner = account::OwnerOf(p);
        if (owner.ok()) return *owner;
        return std::nullopt;
      }
      if (!S_ISLNK(st.st_mode)) return std::nullopt;
      auto target = fs::Readlink(p);
      if (!target.ok()) return std::nullopt;
      p = lexpath::IsAbs(*target) ? lexpath::Clean(*target) : lexpath::Join({lexpath::Dir(p), *target});
      ++links;
      continue;
    }
    if (errno != ENOENT) return std::nullopt;
    std::string parent = lexpath::Dir(p);
    if (parent == p) return std::nullopt;
    p = parent;
  }
  return std::nullopt;
}

Error Become(const account::Account& acc) {
  auto fail = [&](const char* step, int err) {
    return Error::Wrap("become " + acc.name, Error::Sys(step, "", err));
  };
  auto gid = static_cast<gid_t>(acc.gid);
  auto uid = static_cast<uid_t>(acc.uid);
  bool named = !acc.name.empty() && acc.name[0] != '#';
  if (named ? ::initgroups(acc.name.c_str(), gid) != 0 : ::setgroups(1, &gid) != 0)
    return fail("set groups", errno);
  if (::setresgid(gid, gid, gid) != 0) return fail("set group", errno);
  if (::setresuid(uid, uid, uid) != 0) return fail("set user", errno);
  if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
    return Error::New("become " + acc.name + ": the superuser's rights could be taken back");
  if (!acc.home.empty()) ::setenv("HOME", acc.home.c_str(), 1);
  if (named) {
    ::setenv("USER", acc.name.c_str(), 1);
    ::setenv("LOGNAME", acc.name.c_str(), 1);
  }
  return Error();
}

Result<int> RunAs(const account::Account& acc, const std::function<int()>& body) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Error::Sys("fork", "", errno);
  if (pid == 0) {
    int code = 125;
    if (Error err = Become(acc)) {
      std::cerr << "error: " << err.message() << "\n";
    } else {
      code = body();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::Sys("wait", "", errno);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace varnok::platform::privdrop
