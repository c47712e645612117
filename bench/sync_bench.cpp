// Times the synchronisation of N parked sites (discovery, Apache files, the
// site-set key) in one process, without the hosts exchange and without a
// running Apache, so only our own work is measured.
//
//   sync_bench HOME [rounds]
// HOME must hold php/<minor>/php-cgi and a config.json naming the parked
// folder (bench/sites_sync lays one out).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/core.h"

namespace varnok::core {
struct SyncBench {
  static Error Sync(Core& core) { return core.syncOpts(false, false); }
};
}  // namespace varnok::core

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sync_bench HOME [rounds]\n");
    return 2;
  }
  ::setenv("VARNOK_HOME", argv[1], 1);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  varnok::core::Core core;
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    varnok::Error err = varnok::core::SyncBench::Sync(core);
    auto t1 = std::chrono::steady_clock::now();
    if (err) {
      std::fprintf(stderr, "sync: %s\n", err.message().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("sync of the parked sites: median %.1f ms, min %.1f ms, max %.1f ms over %d rounds\n",
              ms[ms.size() / 2], ms.front(), ms.back(), rounds);
  return 0;
}
