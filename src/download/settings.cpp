/*
 * Keeps one process-wide Settings value behind a mutex; readers receive a copy, so later changes
 * do not reach them.
 */
#include "download/settings.h"

#include <mutex>

namespace varnok::download {
namespace {

std::mutex g_mu;
Settings& Current() {
  static Settings s;
  return s;
}

}  // namespace

Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(g_mu);
  return Current();
}

void SetSettings(const Settings& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  Current() = s;
}

}  // namespace varnok::download
