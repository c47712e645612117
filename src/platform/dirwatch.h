#pragma once
// A watcher of one folder's entries (not recursive), on inotify.  The
// folder itself is watched, not a link to it (a link is refused).  Events
// carry the last element of the changed entry's name, whatever the kind of
// change (created, written, renamed to or from, removed, attributes).
//
// A Watcher is used from one thread; Wait may be given no watcher at all,
// in which case it only waits for the stop signal or the time-out.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/stop.h"

namespace varnok::platform::dirwatch {

class Watcher {
 public:
  // Fails with the system error when the folder cannot be watched.
  static Result<Watcher> Watch(const std::string& dir);
  Watcher(Watcher&& other) noexcept;
  Watcher& operator=(Watcher&& other) noexcept;
  ~Watcher();

  // False once the watch has ended (the folder was removed or moved away,
  // or reading failed for good); later waits ignore it.
  bool open() const { return handle_ && !closed_; }

 private:
  struct Handle;  // the system's watch
  explicit Watcher(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  bool closed_ = false;
  friend struct WaitAccess;
};

struct Wake {
  bool stopped = false;             // the stop signal is raised
  std::vector<std::string> names;   // changed entries, in order (may repeat)
  Error error;                      // a watcher failure (lost events, read error)
};

// Waits until the watched folder changes, stop is raised, or timeout has
// passed (then Wake is empty).  watcher may be null or closed.
Wake Wait(Watcher* watcher, const StopSignal& stop, std::chrono::milliseconds timeout);

}  // namespace varnok::platform::dirwatch
