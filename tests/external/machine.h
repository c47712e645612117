#pragma once
// A Windows machine laid out in a temporary folder: each drive letter is a
// sub-folder "drive-<letter>", the registry a map, the environment
// variables of root discovery set for the fixture's life.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/facility.h"
#include "base/lexpath.h"
#include "external/external.h"
#include "testkit/testkit.h"

namespace varnok::external {

// A file with its folders.
inline void Put(const std::string& path, const std::string& data = "") {
  testkit::MakeDirs(lexpath::Dir(path));
  testkit::WriteFile(path, data);
}

class FakeMachine : public Env {
 public:
  FakeMachine() : use_(*this) {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~FakeMachine() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // The folder of a drive, made when missing.
  std::string Drive(char letter) {
    std::string root = DriveRoot(letter);
    testkit::MakeDirs(root);
    return root;
  }
  // A file below a drive, with its folders.
  std::string File(char letter, const std::string& rel, const std::string& data = "") {
    std::string path = lexpath::Join({Drive(letter), rel});
    Put(path, data);
    return path;
  }
  void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

  std::string RegString(const std::string& key, const std::string& value, platform::registry::View view) override {
    auto it = registry.find({key + "\\" + value, view});
    return it == registry.end() ? "" : it->second;
  }
  Result<std::vector<char>> FixedDrives() override {
    if (!drives) return Error::New("drive mask unreadable");
    return *drives;
  }
  std::string DriveRoot(char letter) override {
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return "";
    char upper = letter >= 'a' ? char(letter - 'a' + 'A') : letter;
    return dir.path() + "/drive-" + upper;
  }

  testkit::TempDir dir;
  // "<key>\<value>" and view -> string
  std::map<std::pair<std::string, platform::registry::View>, std::string> registry;
  std::optional<std::vector<char>> drives = std::vector<char>{};

 private:
  static constexpr const char* kVars[] = {"USERPROFILE", "ProgramFiles", "ProgramW6432", "LOCALAPPDATA"};
  std::map<std::string, std::optional<std::string>> saved_;
  Replace<Env> use_;
};

}  // namespace varnok::external
