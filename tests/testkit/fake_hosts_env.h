#pragma once
// The hosts package's outside world for tests: DNS flushes counted, never
// done; the elevated start and the program it starts left to the test
// (the real ones unless set); the request's waits as the test sets them.
// Install it with Replace<hosts::Env>.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hosts/internal.h"

namespace varnok::testkit {

struct FakeHostsEnv : hosts::Env {
  using ElevatedFunc = std::function<Result<uint32_t>(const std::string& program, const std::vector<std::string>& args)>;

  std::atomic<int> flushes{0};
  ElevatedFunc run_elevated;
  std::function<std::string()> varnok_program;
  std::chrono::milliseconds request_wait = hosts::Env().RequestWait();
  std::chrono::milliseconds request_poll = hosts::Env().RequestPoll();

  // Nobody answers a hosts request: the wait is short and the elevated
  // apply refused, so a synchronisation's request fails at once.
  void NobodyAnswers() {
    request_wait = std::chrono::milliseconds(10);
    request_poll = std::chrono::milliseconds(5);
    run_elevated = [](const std::string&, const std::vector<std::string>&) -> Result<uint32_t> {
      return Error::New("no elevated apply in this test");
    };
  }

  void FlushDNS() override { ++flushes; }
  Result<uint32_t> RunElevated(const std::string& program, const std::vector<std::string>& args) override {
    return run_elevated ? run_elevated(program, args) : hosts::Env::RunElevated(program, args);
  }
  std::string VarnokProgram() override { return varnok_program ? varnok_program() : hosts::Env::VarnokProgram(); }
  std::chrono::milliseconds RequestWait() override { return request_wait; }
  std::chrono::milliseconds RequestPoll() override { return request_poll; }
};

}  // namespace varnok::testkit
