// The process table as the other-stack code sees it.

#include <algorithm>
#include <set>

#include "base/lexpath.h"
#include "base/text.h"
#include "external/external.h"
#include "external/internal.h"
#include "external/processes.h"
#include "platform/netports.h"
#include "platform/procinfo.h"
#include "platform/self.h"

namespace varnok::external {
namespace {

// Tray, control-panel and helper programs of the stacks.
bool isManagerName(const std::string& name) {
  static const std::set<std::string> managers = {
      "xampp-control.exe", "herd.exe",       "herdhelper.exe",       "elevate.exe",       "laragon.exe",
      "wampmanager.exe",   "aestan_tray_menu.exe", "nvm.exe", "uninstall herd.exe"};
  return managers.count(text::ToLowerASCII(name)) > 0;
}

}  // namespace

std::vector<Proc> Processes() {
  auto ports = platform::netports::ListenPorts();
  std::vector<Proc> out;
  for (const auto& p : platform::procinfo::Snapshot()) {
    Proc proc;
    proc.PID = p.pid;
    proc.PPID = p.ppid;
    proc.Exe = platform::procinfo::ProgramPath(p.pid);
    // The kernel's command name is cut at 15 bytes; the program's file name
    // is what the stacks' names are compared with.
    proc.Name = proc.Exe.empty() ? p.name : lexpath::Base(proc.Exe);
    if (auto it = ports.find(p.pid); it != ports.end()) proc.Ports = it->second;
    out.push_back(std::move(proc));
  }
  return out;
}

std::vector<Proc> EnvProcesses(const std::vector<Proc>& processes, const std::vector<std::string>& roots) {
  std::vector<Proc> out;
  for (const auto& p : processes) {
    if (p.Exe.empty()) continue;
    if (std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return Under(p.Exe, r); }))
      out.push_back(p);
  }
  return out;
}

std::vector<std::string> EnvRoots(const std::string& kind) {
  auto roots = Roots(kind);
  if (kind == "herd")
    for (auto& dir : HerdInstallDirs()) roots.push_back(std::move(dir));
  return roots;
}

bool IsServer(const Proc& proc) { return !isManagerName(proc.Name); }

bool isMySQLServer(const Proc& proc) {
  static const std::set<std::string> names = {"mysqld", "mariadbd", "mysqld.exe", "mariadbd.exe"};
  return names.count(text::ToLowerASCII(proc.Name)) > 0;
}

std::vector<Proc> serverProcs(const std::vector<std::string>& roots) {
  // Ending the process that asked, or the one waiting for it, is never
  // part of stopping a stack, even when either runs from its folders.
  const int self = platform::self::ProcessId();
  const int parent = platform::self::ParentProcessId();
  std::vector<Proc> out;
  for (auto& p : EnvProcesses(Processes(), roots))
    if (IsServer(p) && p.PID != self && p.PID != parent) out.push_back(std::move(p));
  return out;
}

std::optional<Proc> RunningMySQL(const std::string& kind) {
  for (auto& p : EnvProcesses(Processes(), EnvRoots(kind)))
    if (isMySQLServer(p) && !p.Ports.empty()) return std::move(p);
  return std::nullopt;
}

}  // namespace varnok::external
