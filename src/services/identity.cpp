#include "base/lexpath.h"
#include "platform/fs.h"
#include "platform/procinfo.h"
#include "services/internal.h"

namespace varnok::services::internal {

bool SameFile(const std::string& a, const std::string& b) {
  auto sa = platform::fs::Stat(a);
  auto sb = platform::fs::Stat(b);
  if (!sa.ok() || !sb.ok() || !sa->exists || !sb->exists) return false;
  return sa->dev == sb->dev && sa->ino == sb->ino;
}

// Program paths compare by the platform's file-name rule.
bool samePath(const std::string& a, const std::string& b) {
  return platform::fs::PathKey(a) == platform::fs::PathKey(b);
}

bool ImageMatches(const std::string& image, const std::string& exe) {
  if (exe.empty() || image.empty()) return false;
  std::string img = lexpath::Clean(image);
  if (samePath(img, lexpath::Clean(exe))) return true;
  if (auto cwd = platform::fs::Getwd(); cwd.ok() && samePath(img, lexpath::AbsFrom(*cwd, exe)))
    return true;
  // The kernel reports the program a link led to.
  if (auto real = platform::fs::EvalSymlinks(exe); real.ok() && samePath(img, lexpath::Clean(*real)))
    return true;
  return samePath(lexpath::Base(img), lexpath::Base(exe)) && SameFile(img, exe);
}

bool ProcessMatches(int pid, const std::string& exe) {
  if (!platform::procinfo::Alive(pid)) return false;
  // Without the recorded program any live process would do, and a reused
  // process ID would be taken for the server.
  if (exe.empty()) return false;
  auto image = platform::procinfo::ImagePath(pid);
  if (!image.ok()) return false;
  return ImageMatches(*image, exe);
}

}  // namespace varnok::services::internal
