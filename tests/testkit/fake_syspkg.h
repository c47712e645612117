#pragma once
// A stand-in for the package programs (apt-cache, apt-get, dpkg-query): one
// script under their three names that records every call ("apt-get install
// -y ...", one line each) and answers from the fixture the test sets: the
// packages the sources offer, those installed, and what apt-get prints and
// returns.  RunAsAdmin runs the command directly, never elevated.  Install
// it with Replace<platform::syspkg::Env>.

#include <string>
#include <vector>

#include "platform/syspkg.h"
#include "testkit/testkit.h"

namespace varnok::testkit {

class FakeSysPkg : public platform::syspkg::Env {
 public:
  FakeSysPkg();

  // The sources offer the package at this version and download size.
  void Offer(const std::string& name, const std::string& version, int64_t size);
  // dpkg-query reports the packages installed.
  void MarkInstalled(const std::vector<std::string>& names);
  // apt-get prints output (lines) and exits with status.
  void AptGet(const std::string& output, int status);
  // The package programs are not installed at all.
  bool missing = false;

  // The calls so far, oldest first, and only those of one program.
  std::vector<std::string> Calls() const;
  std::vector<std::string> CallsOf(const std::string& program) const;

  std::string Program(const std::string& name) override;
  Result<uint32_t> RunAsAdmin(const std::vector<std::string>& argv,
                              const std::function<void(const std::string&)>& on_line) override;

 private:
  TempDir dir_;
};

}  // namespace varnok::testkit
