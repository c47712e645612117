#pragma once
// What the command handlers share besides the output functions: the one
// Core of the process, the configuration as the commands see it, the lookup
// of the named site or the site containing the working directory, and the
// version-argument normaliser.

#include <ostream>
#include <string>
#include <vector>

#include "api/api.h"
#include "base/error.h"
#include "config/config.h"
#include "core/core.h"

namespace varnok::cmd {

// "not inside a Varnok site; run `varnok link` first"
extern const Error errNotInSite;

// The process's Core, created on first use.
core::Core& backend();
// The configuration with the default PHP replaced (in memory only) by the
// newest installed version when the configured one is not installed.
Result<config::Config> loadConfig();
Result<api::Site> siteForCwd();
// An empty name means the site of the working directory.
Result<api::Site> resolveSite(const std::string& name);
std::string firstArg(const std::vector<std::string>& args);
Result<std::string> absDir(const std::string& dir);
// Prints each new step of a project on a line of its own ("  [ 42%] msg",
// "  [ .. ] msg" without a percentage); the final report is left to the
// closing line.  Without a terminal a line that only updates the step
// printed last (the same text before " (") is printed only when it
// reaches the next tenth, so a long download adds at most ten lines.
api::ProgressFunc NewProgressPrinter(std::ostream& out, bool terminal);
// Serves the sites as they are now when the set changed since it was last
// applied (Core::SyncIfChanged); a failure is a warning, the command goes on.
void syncServedSites();
// One warning per site the servers cannot reach ("name.test answers 403: ...").
void warnUnreachable(const std::vector<api::Site>& sites);
// How to reach the home's MySQL server for the database, an indented block
// of lines (host, port, socket when there is one, user, database); nothing
// when the configuration cannot be read.
void printMySQLConnection(std::ostream& out, const std::string& database);
// "PHP8.3.4" -> "8.3", "@8.2" -> "8.2", " 8.4 " -> "8.4".
std::string normMinor(const std::string& v);
// Help and messages name what the platform they run on has: its form of a
// text on Windows, else the other.
std::string platformText(const std::string& windows, const std::string& other);
// What the administrator types to add this home's CA to the machine store:
// "sudo varnok trust --machine" (platform::elevate::AdminCommand), with
// "--home <home>" when the home is not the one such a run finds by itself
// (paths::ImplicitHome).  Shell-quoted where needed.
std::string machineTrustCommand();
// The status summary's text for where the CA is trusted; each store names
// what reads it, and a missing one the command that adds it.
std::string caTrustText(const core::SystemOverview& o);

}  // namespace varnok::cmd
