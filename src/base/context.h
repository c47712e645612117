#pragma once
// A cancellation context: a deadline and a cancel switch that long
// operations poll, shared by value.  A child context ends when its parent
// ends.  Thread-safe: any thread may cancel, any thread may poll.

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace varnok {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context Background();

  // A child that also ends at the deadline (or when cancelled).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;
  // A child that ends when its Cancel is called (or when this one ends).
  Context WithCancel() const;

  // Ends this context and its children; ending an ended one does nothing.
  void Cancel() const;

  // Whether the context has ended, and why: Canceled() or DeadlineExceeded()
  // (test with err.Is(...)); empty while it goes on.
  bool Done() const { return static_cast<bool>(Err()); }
  Error Err() const;
  // The earliest deadline in the chain, if any.
  std::optional<Clock::time_point> Deadline() const;

  static const Error& Canceled();          // "context canceled"
  static const Error& DeadlineExceeded();  // "context deadline exceeded"

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace varnok
