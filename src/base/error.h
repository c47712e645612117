#pragma once
// The error model: functions return an Error (empty on success) or a
// Result<T>.  An Error carries a message and an optional cause, so that a
// wrapped error ("apache: write config: open x: file exists") can still be
// tested for what went wrong underneath (Is(ENOENT), Is(sentinel)).

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace varnok {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A new error with this message and no cause.
  static Error New(std::string message);
  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return New(fmt::format(f, std::forward<Args>(args)...));
  }
  // "<prefix>: <cause's message>", keeping the cause attached.
  static Error Wrap(const std::string& prefix, const Error& cause);
  // A message of the caller's own that keeps the cause attached (for
  // formats where the cause does not come last).
  static Error WithCause(std::string message, const Error& cause);
  // A system error: "<op> <path>: <strerror(code)>" like "open /x: no such
  // file or directory"; the code stays testable with Is(code).  An empty
  // path gives "<op>: <strerror>".
  static Error Sys(const std::string& op, const std::string& path, int code);
  // The messages of the non-empty errors joined with line feeds; empty when
  // all are empty.  Each joined error stays reachable through Is().
  static Error Join(const std::vector<Error>& errs);

  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }
  const std::string& message() const;
  // The wrapped error, or an empty Error.
  Error cause() const;
  // The system error code anywhere in the chain (0 when none).
  int code() const;
  // True when the chain holds the system error code.
  bool Is(int sys_code) const;
  // True when the chain holds this very error (a sentinel made once with New).
  bool Is(const Error& sentinel) const;

 private:
  struct Data {
    std::string message;
    int code = 0;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Data> data_;
};

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}    // NOLINT: implicit by design

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace varnok
