#pragma once
// Shared test support: temporary folders, files, and running the built
// programs with captured output.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnok::testkit {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

// Path of a program built by this project (varnok, pinrun, a test program).
std::string BuiltProgram(const std::string& name);

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};
struct RunOptions {
  std::string cwd;
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::string stdin_data;
  bool clear_env = false;
};
// Runs argv[0] (a path) with the arguments and waits for it.  SUDO_USER
// and SUDO_UID are left out unless env sets them.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& opts = {});

}  // namespace varnok::testkit
