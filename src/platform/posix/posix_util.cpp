#include "platform/posix/posix_util.h"

#include <unistd.h>

#include <cerrno>

namespace varnok::platform::posix {

fs::FileInfo InfoFromStat(const struct stat& st) {
  fs::FileInfo fi;
  fi.exists = true;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_regular = S_ISREG(st.st_mode);
  fi.is_symlink = S_ISLNK(st.st_mode);
  fi.mode = st.st_mode & 07777;
  fi.size = st.st_size;
  fi.dev = st.st_dev;
  fi.ino = st.st_ino;
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return fi;
}

Error WriteAllFd(int fd, std::string_view data, const std::string& shown) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Sys("write", shown, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace varnok::platform::posix
