#pragma once
// The steps behind the services interface, open to the package's tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::services::internal {

// <run dir>/<name>.pid
std::string PidFile(const std::string& name);

struct PidRecord {
  int pid = 0;        // 0 when the first line is not a decimal number
  std::string exe;    // "" when the second line is missing
  std::string start;  // the process's start mark; "" when the third line is
                      // missing (files of older versions)
};
// The record as the file holds it: carriage returns dropped, the first
// three lines trimmed.  A missing or unreadable file reads as pid 0.
PidRecord ParsePid(const std::string& text);
PidRecord ReadPid(const std::string& name);
Error WritePid(const std::string& name, const PidRecord& rec);

// The last n lines of the file (carriage returns dropped, trailing line
// feeds trimmed) joined by " | "; "" when it cannot be read.
std::string Tail(const std::string& path, size_t n);

// The header written to the start log before each start.
std::string LogHeader(const std::string& name);

// Whether a process running `image` counts as running `exe`: equal cleaned
// paths (ASCII case ignored), or `exe`'s absolute or link-resolved form, or
// the same file name and the same file (device and inode).
bool ImageMatches(const std::string& image, const std::string& exe);
// Identify(...) == Identity::kServer.
bool ProcessMatches(int pid, const std::string& exe, const std::string& start = "",
                    std::optional<uint32_t> server_account = std::nullopt);
// Both paths exist and are the same file.
bool SameFile(const std::string& a, const std::string& b);

// Kills root (when alive) and its tree, the rest of its detached session
// among it, plus those in `also` that still live.  The error of killing
// root, else the first error of another process that survived its kill.
Error KillTree(int root, const std::vector<int>& also = {});

// The name of the program listening on port (any local address); "" when
// none is found.
std::string PortOwner(int port);
// The file name of the process's program, else its command name, else
// "pid <n>".
std::string ProcessName(int pid);

}  // namespace varnok::services::internal
