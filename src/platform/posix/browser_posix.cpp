#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/browser.h"
#include "platform/process.h"

namespace varnok::platform::browser {

Error Open(const std::string& url) {
  auto opener = process::LookPath("xdg-open");
  if (!opener.ok()) return Error::Wrap("open " + url, opener.error());
  // Double fork so the browser is never our zombie and we do not wait for it.
  pid_t pid = ::fork();
  if (pid < 0) return Error::Sys("start", *opener, errno);
  if (pid == 0) {
    if (::fork() == 0) {
      ::setsid();
      int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      ::execl(opener->c_str(), opener->c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Error();
}

}  // namespace varnok::platform::browser
