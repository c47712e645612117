#pragma once
// A stop signal that one thread (or a signal handler) raises and a waiting
// loop observes, and the console interrupt notification that raises it on
// Ctrl+C or a termination request.
//
// StopSignal: Raise is async-signal-safe and may be called any number of
// times from any thread; once raised it stays raised.  The waiting side
// uses Raised, WaitFor, or (inside the platform layer) handle() among the
// other things it waits for: an event that is set once raised.  Creating
// the event fails only when the system is out of descriptors, in which case
// it falls back to a flag that WaitFor polls.

#include <atomic>
#include <chrono>
#include <memory>

namespace varnok::platform {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise() const;
  bool Raised() const { return raised_.load(); }
  // Waits up to d; true when the signal is raised.
  bool WaitFor(std::chrono::milliseconds d) const;
  // The event behind the signal, opaque outside the platform layer.
  struct Handle;
  const Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<Handle> handle_;
  mutable std::atomic<bool> raised_{false};
};

// While it lives, SIGINT and SIGTERM raise stop instead of ending the
// process; the previous handlers come back when it goes.  One at a time per
// process.
class InterruptNotifier {
 public:
  explicit InterruptNotifier(const StopSignal& stop);
  ~InterruptNotifier();
  InterruptNotifier(const InterruptNotifier&) = delete;
  InterruptNotifier& operator=(const InterruptNotifier&) = delete;
};

}  // namespace varnok::platform
