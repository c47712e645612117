// Stands in for systemctl in tests: appends its arguments, joined by
// blanks, as one line to the file named by FAKE_SYSTEMCTL_LOG, and fails
// (exit status 1) when its first argument equals FAKE_SYSTEMCTL_FAIL.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  if (const char* log = std::getenv("FAKE_SYSTEMCTL_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  const char* fail = std::getenv("FAKE_SYSTEMCTL_FAIL");
  if (fail && argc > 1 && std::strcmp(fail, argv[1]) == 0) {
    std::fprintf(stderr, "Failed to %s unit: boom\n", argv[1]);
    return 1;
  }
  return 0;
}
