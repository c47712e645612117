// Times commands in turn, many times each, and prints the median wall time
// of each and, for every command after the first (the baseline), the median
// of its per-round difference to the baseline; then the median processor
// time (user and system) of each, which a busy machine disturbs less.
//
//   command_timer <repetitions> <baseline...> --- <command...> [--- <command...>]
//
// Standard output of the commands goes to /dev/null; a command that does
// not exit with status 0 stops the run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

static double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Took {
  double wall = 0;  // ms
  double cpu = 0;   // ms of user and system time
};

static Took TimeOnce(std::vector<char*>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  double start = Now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "command_timer: cannot start %s: %s\n", argv[0], std::strerror(rc));
    std::exit(1);
  }
  int status = 0;
  rusage ru {};
  wait4(pid, &status, 0, &ru);
  Took took;
  took.wall = Now() - start;
  took.cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "command_timer: %s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return took;
}

// The command as typed: its program's file name and its arguments.
static std::string Label(const std::vector<char*>& argv) {
  const char* slash = std::strrchr(argv[0], '/');
  std::string out = slash ? slash + 1 : argv[0];
  for (size_t i = 1; i < argv.size() && argv[i]; ++i) out += std::string(" ") + argv[i];
  return out;
}

static double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: command_timer <repetitions> <baseline...> --- <command...> [--- <command...>]\n");
    return 2;
  }
  int reps = std::atoi(argv[1]);
  std::vector<std::vector<char*>> cmds(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "---") == 0) {
      cmds.emplace_back();
      continue;
    }
    cmds.back().push_back(argv[i]);
  }
  if (cmds.size() < 2 || reps < 1) return 2;
  for (auto& c : cmds) {
    if (c.empty()) return 2;
    c.push_back(nullptr);
  }

  size_t n = cmds.size();
  for (int i = 0; i < 3; ++i)
    for (auto& c : cmds) TimeOnce(c);  // warm the caches
  std::vector<std::vector<double>> times(n), extra(n), cpu(n);
  for (int i = 0; i < reps; ++i) {
    // Rotate the order so that no command always follows another.
    std::vector<Took> t(n);
    for (size_t k = 0; k < n; ++k) {
      size_t j = (k + static_cast<size_t>(i)) % n;
      t[j] = TimeOnce(cmds[j]);
    }
    for (size_t j = 0; j < n; ++j) {
      times[j].push_back(t[j].wall);
      extra[j].push_back(t[j].wall - t[0].wall);
      cpu[j].push_back(t[j].cpu);
    }
  }
  std::printf("runs each: %d\n", reps);
  for (size_t j = 0; j < n; ++j) {
    std::printf("%-40s median %8.3f ms", Label(cmds[j]).c_str(), Median(times[j]));
    if (j > 0) std::printf("   median extra per call %7.3f ms", Median(extra[j]));
    std::printf("\n");
  }
  for (size_t j = 0; j < n; ++j)
    std::printf("%-40s median processor time %8.3f ms\n", Label(cmds[j]).c_str(), Median(cpu[j]));
  return 0;
}
