// The helper service's loop: watch the run folder and apply every new
// request once, behind the directory guard.

#include <algorithm>
#include <iostream>
#include <optional>

#include "base/lexpath.h"
#include "paths/paths.h"
#include "hosts/hosts.h"
#include "hosts/internal.h"
#include "platform/dirwatch.h"

namespace varnok::hosts {
namespace {

class Loop {
 public:
  Loop(std::string run_dir, std::function<void(const std::string&)> log)
      : run_dir_(std::move(run_dir)), log_(std::move(log)) {}

  void LoadLastSeen() {
    auto run = lockDir(run_dir_);
    if (!run.ok()) return;
    auto r = readApplied(*run);
    if (r.ok()) last_seen_ = r->RequestedAt;
  }

  void checkPending() {
    auto run = lockDir(run_dir_);
    if (!run.ok()) {
      if (!run.error().Is(ENOENT)) logError(run.error());
      return;
    }
    auto req = readPending(*run);
    if (!req.ok()) {
      if (!req.error().Is(ENOENT)) refuse(*run, req.error());
      return;
    }
    refused_.clear();
    if (req->RequestedAt == kZeroTime || req->RequestedAt == last_seen_) return;
    // Taken before the apply: a failed request is not tried again until a
    // newer one arrives.
    last_seen_ = req->RequestedAt;
    if (auto applied = applyRequest(*run, req->Domains, req->TLD, req->RequestedAt); !applied.ok()) {
      logError(applied.error());
      return;
    }
    last_logged_.clear();
    log_(fmt::format("varnok-helper: applied {} domains", req->Domains.size()));
  }

  // A request that cannot be read or decoded gets a result saying why, once
  // until the file reads again.  It carries no request time (the file has
  // none that can be trusted), so it answers no waiting request; the
  // requester's own request, written whole by a rename, always decodes.
  void refuse(const platform::dirguard::Dir& run, const Error& err) {
    if (err.message() == refused_) return;
    refused_ = err.message();
    logError(err);
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    if (Error written = writeApplied(run, {}, kZeroTime, now, err.message())) logError(written);
  }

  void logError(const Error& err) {
    if (err.message() == last_logged_) return;
    last_logged_ = err.message();
    log_("varnok-helper: " + last_logged_);
  }

 private:
  std::string run_dir_;
  std::function<void(const std::string&)> log_;
  text::Time last_seen_ = kZeroTime;
  std::string last_logged_;
  std::string refused_;
};

}  // namespace

Error RunHelperContext(const platform::StopSignal& stop, const std::string& home, const HelperOptions& opts) {
  if (home.empty() || !lexpath::IsAbs(home))
    return Error::Format("hosts helper: home must be an absolute path (got {})", text::Quote(home));
  auto log = opts.log ? opts.log : [](const std::string& line) { std::cerr << line << "\n" << std::flush; };
  std::string clean = lexpath::Clean(home);
  std::string run_dir = paths::Layout(clean).RunDir();

  if (auto guard = lockDir(clean); !guard.ok()) {
    log("varnok-helper: " + guard.error().message());
  } else {
    auto st = guard->Lstat("run");
    if (st.ok() && !st->exists) (void)guard->Mkdir("run", 0755);
  }

  Loop loop(run_dir, log);
  loop.LoadLastSeen();

  std::optional<platform::dirwatch::Watcher> watcher;
  if (auto w = platform::dirwatch::Watcher::Watch(run_dir); w.ok()) watcher.emplace(std::move(*w));

  using Clock = std::chrono::steady_clock;
  auto next_tick = Clock::now() + opts.tick;
  loop.checkPending();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
    auto wake = platform::dirwatch::Wait(watcher ? &*watcher : nullptr, stop,
                                         std::max(left, std::chrono::milliseconds(0)));
    if (wake.stopped) break;
    // Watcher errors (lost events) need nothing: the tick catches up.
    if (std::find(wake.names.begin(), wake.names.end(), kRequestFile) != wake.names.end()) {
      if (stop.WaitFor(opts.settle)) break;
      loop.checkPending();
    }
    if (Clock::now() >= next_tick) {
      next_tick = Clock::now() + opts.tick;
      loop.checkPending();
    }
  }
  return Error();
}

}  // namespace varnok::hosts
