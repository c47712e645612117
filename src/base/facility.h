#pragma once
// Replaceable facilities: the one way tests stand in for something they
// cannot use for real (the service manager, rights elevation, a refusal
// only Windows gives, the superuser's view of a home).
//
// A package declares the facility as a class whose virtual functions do
// the real thing; its code calls Facility<Env>::Get().  A test derives a
// double from that class, overrides only what it fakes (the rest stays
// real, as with LevelDB's EnvWrapper) and installs it for a scope:
//
//   struct Busy : php::Env {
//     Error MoveAside(const std::string& from, const std::string&) override { ... }
//   } busy;
//   Replace<php::Env> use(busy);   // until the end of the scope
//
// Get is safe from any thread; installing and removing a double is for a
// test's single thread while nothing else uses the facility.

#include <atomic>

namespace varnok {

template <class Interface>
class Replace;

template <class Interface>
class Facility {
 public:
  static Interface& Get() {
    Interface* double_ = Installed().load(std::memory_order_acquire);
    return double_ ? *double_ : Real();
  }

 private:
  friend class Replace<Interface>;
  static Interface& Real() {
    static Interface real;
    return real;
  }
  static std::atomic<Interface*>& Installed() {
    static std::atomic<Interface*> installed{nullptr};
    return installed;
  }
};

// Installs a double for its lifetime; the previous one (or the real
// facility) comes back when it ends.  Replacements nest.
template <class Interface>
class Replace {
 public:
  explicit Replace(Interface& double_)
      : previous_(Facility<Interface>::Installed().exchange(&double_, std::memory_order_acq_rel)) {}
  ~Replace() { Facility<Interface>::Installed().store(previous_, std::memory_order_release); }
  Replace(const Replace&) = delete;
  Replace& operator=(const Replace&) = delete;

 private:
  Interface* previous_;
};

}  // namespace varnok
