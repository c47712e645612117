#pragma once
// Detection of other local stacks and of the programs that hold the ports
// this system needs.  Only reads: folders, files, the environment and the
// process table.  Nothing fails: what cannot be read contributes nothing.
// Thread-safe.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"

namespace varnok::external {

// Every installation of every kind, in kind order, then root order.  One
// process snapshot and one PATH search serve the whole run.
std::vector<api::ExternalEnv> Detect();

// The kind of stack a file belongs to, "varnok" for the system's own files
// (its home and its install bin folder), "" for none.
std::string Classify(const std::string& path);

// Which process listens on the TCP port (Service left empty); nothing when
// the port is free.
std::optional<api::PortConflict> PortOwner(int64_t port);

// For a map from service name to port: the ports held by programs other
// than the system's own, each with its service name, ordered by port (equal
// ports in service-name order).  Ports outside 1-65535 are skipped.
std::vector<api::PortConflict> Conflicts(const std::map<std::string, int64_t>& ports);

// The program a bare `php` runs from the command line, and its kind
// (Classify); two empty texts when there is none.
struct PathPHP {
  std::string path;
  std::string kind;
};
PathPHP PHPOnPath();

}  // namespace varnok::external
