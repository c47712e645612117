// Reading and rewriting the hosts file.  The file is rewritten in place (a
// bind-mounted hosts file cannot be replaced by a rename), so a kill in the
// middle of the write would leave a mix of old and new text.  The new text
// therefore goes first, whole and synced, to a recovery file beside the
// hosts file; the in-place rewrite follows; the recovery file is removed
// last.  A run that finds the recovery file finishes the rewrite before it
// reads the hosts file.  The steps run under a lock file beside the hosts
// file, so the helper and an elevated "hosts apply" never mix them.

#include "base/facility.h"
#include "hosts/hosts.h"
#include "hosts/internal.h"
#include "platform/exclusive_file.h"
#include "platform/fs.h"
#include "platform/hostsfile.h"
#include "platform/safefile.h"

namespace varnok::hosts {
namespace {

// The complete new text, the new text while it is being written, the lock.
constexpr const char* kRecoverySuffix = ".varnok-new";
constexpr const char* kPartSuffix = ".varnok-new.part";
constexpr const char* kLockSuffix = ".varnok-lock";

void step(const char* name) { Facility<Env>::Get().HostsWriteStep(name); }

// A folder this process may not write (a read-only /etc around a
// bind-mounted hosts file): the plain in-place write is all there is.
bool folderUnwritable(const Error& err) { return err.Is(EACCES) || err.Is(EPERM) || err.Is(EROFS); }

}  // namespace

Result<std::string> hostsFile() {
  auto path = platform::hostsfile::Checked();
  if (!path.ok()) return path.error();
  return platform::safefile::FollowAdminLink(*path);
}

Result<std::string> readHostsFile(const std::string& file) {
  return platform::safefile::ReadRegular(file, kMaxHostsFileBytes);
}

Result<std::optional<platform::fs::FileLock>> lockHostsFile(const std::string& file) {
  auto lock = platform::fs::FileLock::Acquire(file + kLockSuffix);
  if (lock.ok()) return std::optional<platform::fs::FileLock>(std::move(*lock));
  if (folderUnwritable(lock.error())) return std::optional<platform::fs::FileLock>();
  return lock.error();
}

Error finishHostsWrite(const std::string& file) {
  // A part file is a write killed before it was whole: never used.
  std::string part = file + kPartSuffix;
  auto st = platform::fs::Lstat(part);
  if (!st.ok()) return st.error();
  if (st->exists) {
    if (Error err = platform::fs::Remove(part)) return err;
  }
  // Written by this account (the administrator) and complete before it got
  // its name; anything else under the name is no text of ours.
  std::string recovery = file + kRecoverySuffix;
  auto text = platform::safefile::ReadOwnRegular(recovery, kMaxHostsFileBytes);
  if (!text.ok()) return text.error().Is(ENOENT) ? Error() : text.error();
  if (Error err = platform::safefile::OverwriteInPlace(file, *text, 0644)) return err;
  return platform::fs::Remove(recovery);
}

Error writeHostsFile(const std::string& file, std::string_view text) {
  std::string part = file + kPartSuffix, recovery = file + kRecoverySuffix;
  bool recoverable = false;
  auto made = platform::fs::ExclusiveFile::Create(part, 0644);
  if (made.ok()) {
    step("recovery-created");
    Error err = made->Write(text);
    if (!err) err = made->Close();
    if (!err) err = platform::fs::Rename(part, recovery);
    if (err) {
      (void)platform::fs::Remove(part);
      return err;
    }
    recoverable = true;
    step("recovery-ready");
  } else if (!folderUnwritable(made.error())) {
    return made.error();
  }
  if (Error err = platform::safefile::OverwriteInPlace(file, text, 0644)) {
    // The old text is back in place: the recovery file must not bring the
    // new one back later.
    if (recoverable) (void)platform::fs::Remove(recovery);
    return err;
  }
  step("rewritten");
  return recoverable ? platform::fs::Remove(recovery) : Error();
}

}  // namespace varnok::hosts
