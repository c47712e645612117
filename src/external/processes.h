#pragma once
// The processes of other local stacks: every running process with its
// program and listening TCP ports, the processes that run from a stack's
// folders, a stack's running MySQL server and dump-tool folders, and the
// stopping of a stack's servers.  Other stacks' program names (httpd.exe,
// mysqld.exe, ...) are data: they are compared as the snapshot gives them.
//
// Nothing here keeps state; every call takes its own snapshot.  Only Stop
// reports failures; the queries leave out what they cannot read.
// Thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::external {

// One running process.
struct Proc {
  int PID = 0;
  int PPID = 0;           // as the snapshot reports it (the parent may have ended)
  std::string Name;       // file name of its program, such as httpd.exe
  std::string Exe;        // full path of its program; "" when it cannot be learnt
  std::vector<int> Ports; // listening TCP ports, IPv4 and IPv6 together, ascending, each once
};

// Every running process, in snapshot order; empty when no snapshot can be
// taken.  The listening ports are read before the snapshot.
std::vector<Proc> Processes();

// The processes whose program lies Under one of the folders, in the given
// order, each once.  A process without a known program belongs nowhere.
std::vector<Proc> EnvProcesses(const std::vector<Proc>& processes, const std::vector<std::string>& roots);

// The install folders of a kind (Roots), and for "herd" the Herd program
// folders after them.
std::vector<std::string> EnvRoots(const std::string& kind);

// False for the stacks' tray, control-panel and helper programs, which are
// never counted as servers and never stopped.
bool IsServer(const Proc& proc);

// The first process under the stack's folders, in snapshot order, that is a
// MySQL or MariaDB server and listens on at least one port.
std::optional<Proc> RunningMySQL(const std::string& kind);

// The stack's folders that hold mysqldump.exe or mariadb-dump.exe, best
// first (newer version folders before older ones); root is the stack's
// first install folder.
std::vector<std::string> MySQLBinDirs(const std::string& kind, const std::string& root);

// Stops the stack's servers: Herd's own stop command first (for "herd"),
// then each listening MySQL server through the stack's admin tool, then
// every remaining server process from the stack's folders, parents before
// children.  Run as root, it runs no Herd command or admin tool that
// another account could have replaced (such a server is terminated).
// Processes this account may not end are named together in one
// access-denied error.  Errors: "stop <kind>: not installed"; otherwise
// "stop <kind>: " and the failures, one per line.
Error Stop(const std::string& kind);

}  // namespace varnok::external
