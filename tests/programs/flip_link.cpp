// flip_link: swaps a symbolic link between two targets as fast as it can,
// standing for an account that races a privileged command over a path it
// controls.
//
//   flip_link [--hard] LINK TARGET_A TARGET_B SECONDS MAX_FLIPS
//
// Each flip makes LINK.flip name the other target and renames it over LINK,
// so LINK always exists.  With --hard, LINK.flip is a hard link to the
// target (same file system), so LINK is a regular file swapped whole, as a
// rename of another file over it does.  Stops (exit 0) after SECONDS or
// MAX_FLIPS flips, whichever comes first; exits 1 when a flip fails, 2 on a
// usage error.

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool hard = argc > 1 && std::strcmp(argv[1], "--hard") == 0;
  if (hard) {
    --argc;
    ++argv;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: flip_link [--hard] LINK TARGET_A TARGET_B SECONDS MAX_FLIPS\n");
    return 2;
  }
  const std::string link = argv[1];
  const std::string temp = link + ".flip";
  const char* targets[] = {argv[2], argv[3]};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
  const long max_flips = std::atol(argv[5]);
  for (long flip = 0; flip < max_flips && std::chrono::steady_clock::now() < deadline; ++flip) {
    ::unlink(temp.c_str());
    const char* target = targets[flip % 2];
    const int made = hard ? ::link(target, temp.c_str()) : ::symlink(target, temp.c_str());
    if (made != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
      std::perror("flip_link");
      return 1;
    }
    ::usleep(200);
  }
  return 0;
}
