#include "testkit/as_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnok::testkit {

std::optional<std::string> AsAccount(const std::string& account, const std::function<std::string()>& fn) {
  struct passwd* pw = ::getpwnam(account.c_str());
  if (::geteuid() != 0 || !pw) return std::nullopt;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
    std::string text = fn();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace varnok::testkit
