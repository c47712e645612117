// Runs a program in a private mount namespace with folders bound over
// others, so tests can let system tools write "system" folders that are in
// fact temporary ones:
//
//   private_mounts SRC=DST [SRC=DST ...] -- PROGRAM [ARGS ...]
//
// Exits with 77 when the namespace or a bind mount cannot be made (not
// root, no CAP_SYS_ADMIN), so the caller can skip; otherwise it becomes
// PROGRAM.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> binds;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "private_mounts: bad bind %s\n", argv[i]);
      return 2;
    }
    binds.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: private_mounts SRC=DST ... -- PROGRAM [ARGS]\n");
    return 2;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "private_mounts: unshare: %s\n", std::strerror(errno));
    return 77;
  }
  // Nothing done here may reach the mounts of the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "private_mounts: make / private: %s\n", std::strerror(errno));
    return 77;
  }
  for (const auto& [src, dst] : binds) {
    if (::mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      std::fprintf(stderr, "private_mounts: bind %s over %s: %s\n", src.c_str(), dst.c_str(), std::strerror(errno));
      return 77;
    }
  }
  ::execv(argv[i + 1], argv + i + 1);
  std::fprintf(stderr, "private_mounts: exec %s: %s\n", argv[i + 1], std::strerror(errno));
  return 127;
}
