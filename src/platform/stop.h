#pragma once
// A stop signal that one thread (or a signal handler) raises and a waiting
// loop observes, and the console interrupt notification that raises it on
// Ctrl+C or a termination request.
//
// StopSignal: Raise is async-signal-safe and may be called any number of
// times from any thread; once raised it stays raised.  The waiting side
// uses Raised, WaitFor, or handle() in its own poll set (readable once
// raised).  Creating one fails only when the system is out of descriptors,
// in which case it falls back to a flag that WaitFor polls.

#include <atomic>
#include <chrono>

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
  // A descriptor that becomes readable once raised (-1 without one).
  int handle() const { return fd_; }

 private:
  int fd_ = -1;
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
