// FollowAdminLink: some distributions ship system files such as /etc/hosts
// as symbolic links into another root-owned folder.

#include <sys/stat.h>
#include <unistd.h>

#include "base/lexpath.h"
#include "platform/safefile.h"

namespace varnok::platform::safefile {

const Error kUntrustedLink = Error::New("untrusted symbolic link");

namespace {

// Hops followed before the chain counts as a loop.
constexpr int kMaxHops = 8;

// Empty when only root may change st's entry; else what is wrong.
std::string RootOnly(const struct stat& st, const std::string& shown) {
  if (st.st_uid != 0) return shown + " does not belong to root";
  // The permission bits of a link itself mean nothing; its folder guards it.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0) return shown + " may be written by others than root";
  return "";
}

std::string FolderRootOnly(const std::string& path) {
  std::string dir = lexpath::Dir(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "cannot query " + dir;
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  return RootOnly(st, "its folder " + dir);
}

Error Untrusted(const std::string& path, const std::string& what) {
  return Error::WithCause(path + " is a symbolic link: " + what + "; refusing to follow it", kUntrustedLink);
}

}  // namespace

Result<std::string> FollowAdminLink(const std::string& path) {
  std::string at = path;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (hop == 0 && errno == ENOENT) return path;
      return Untrusted(path, at + " cannot be queried (" + Error::Sys("lstat", at, errno).message() + ")");
    }
    if (hop == 0 && !S_ISLNK(st.st_mode)) return path;
    if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) return Untrusted(path, at + " is not a regular file");
    std::string wrong = FolderRootOnly(at);
    if (wrong.empty()) wrong = RootOnly(st, at);
    if (!wrong.empty()) return Untrusted(path, wrong);
    if (!S_ISLNK(st.st_mode)) return at;
    if (hop == kMaxHops) return Untrusted(path, "too many links");
    char buf[4096];
    ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return Untrusted(path, "cannot read the link " + at);
    std::string target(buf, static_cast<size_t>(n));
    at = lexpath::IsAbs(target) ? lexpath::Clean(target) : lexpath::Join({lexpath::Dir(at), target});
  }
}

}  // namespace varnok::platform::safefile
