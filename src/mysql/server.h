#pragma once
// The home's MySQL server files: where the programs lie, the generated
// option file my.ini, the argument mysqld is started with, the creation of a
// fresh data directory (optionally with a root password) and the probe of
// the server's version.  Nothing here starts a long-running process or
// locks; callers serialise starts and set-up.
//
// The option set is MySQL 8's.  When the home's mysqld says it is MariaDB
// (mysqld --version), the differences of mariadb_flavour.h apply.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mysql/mariadb_flavour.h"
#include "platform/process.h"

namespace varnok::mysql {

// The program name (without suffix) in the bin folder of the home's mysql
// folder, with the platform's program suffix.
std::string BinPath(const std::string& name);
std::string MysqldPath();
// conf/my.ini in the home.
std::string IniPath();
// The account the home's mysqld runs as when it is not this process's
// own: a server the superuser starts switches to an account of its own.
// None otherwise.
std::optional<uint32_t> ServerAccount();
// The single argument mysqld is started with: "--defaults-file=" and
// IniPath() with forward slashes, unquoted.
std::vector<std::string> StartArgs();

// The text of my.ini for the port (used as given) and the home.
std::string RenderIni(int64_t port, const std::string& home, Flavour flavour = Flavour::kMySQL);

// The port the server listens on for a configured one: 0 or less is 3306.
int64_t ServerPort(int64_t configured);

// The Unix socket the home's server listens on, as my.ini names it; "" when
// it names none (Windows, a MySQL server keeping its own default).
std::string SocketPath();

// Creates conf, logs, run, tmp and data/mysql-files in the home and writes
// my.ini in place (mode 0644); a port of 0 or less means 3306.  Errors:
// "mysql: write config: %w".
Error WriteConfig(int64_t port);

// Whether data/mysql holds an entry "mysql.ibd" or "mysql".
bool Initialized();
// Creates a fresh data directory (through the staging folder data/mysql.init,
// renamed on success).  A non-empty password becomes root@localhost's; an
// empty one leaves root without a password.  Succeeds at once when the data
// directory is already initialised.  Blocks for at most 5 minutes.  Runs
// after WriteConfig (which it calls when my.ini is missing): the server
// bootstraps with the home's tmp folder.
Error InitializeWithPassword(const std::string& password);
Error Initialize();

// The home's mysqld version as major.minor.patch, or "" when mysqld is
// missing or says no version.
std::string Version();
// The flavour of the home's mysqld (MySQL when it is missing or silent).
Flavour ServerFlavour();

// The last n lines of a tool's output on one line: carriage returns removed,
// the whole trimmed, split at line feeds, joined with " | ", and what is
// not printable text escaped (a client echoes a binary file's bytes).
std::string LastLines(std::string_view text, size_t n);

}  // namespace varnok::mysql
