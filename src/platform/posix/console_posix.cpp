#include "platform/console.h"

#include <sys/stat.h>

namespace varnok::platform::console {

bool IsCharDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

void SetUTF8Output() {}
bool EnableVirtualTerminal(int) { return true; }
bool StartedFromFileManager() { return false; }

}  // namespace varnok::platform::console
