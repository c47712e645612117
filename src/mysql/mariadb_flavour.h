#pragma once
// What differs when the home's server is MariaDB rather than MySQL 8.  The
// package is written for MySQL; these are the only places where MariaDB is
// treated otherwise, and each applies only when the server's own version
// text names MariaDB:
//  - my.ini: MySQL-only options are written with the "loose-" prefix (the
//    server skips them instead of refusing to start), the collation is one
//    MariaDB knows, and the Unix socket lies in the home's run folder (the
//    default one under /run is not writable for the user);
//  - initialisation: mysqld has no --initialize-insecure; the data
//    directory is made by mariadb-install-db, whose bootstrap needs the
//    grant tables loaded before a password can be set, and which creates
//    passwordless root accounts for 127.0.0.1, ::1 and the host name that
//    must not outlive it;
//  - the data directory it makes holds a "mysql" folder and no mysql.ibd;
//  - sessions: information_schema_stats_expiry does not exist; MariaDB
//    reports InnoDB sizes from the engine's statistics, which follow large
//    changes in the background.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace varnok::mysql {

enum class Flavour { kMySQL, kMariaDB };

namespace mariadb {

// Whether a version text (mysqld --version, or the version a connected
// server reports) names MariaDB.
bool NamesMariaDB(std::string_view version_text);
Flavour FlavourOf(std::string_view version_text);

// my.ini lines that replace MySQL's.
inline constexpr std::string_view kMysqlxLine = "loose-mysqlx=OFF";
inline constexpr std::string_view kCollationLine = "collation-server=utf8mb4_unicode_ci";
inline constexpr std::string_view kRedoLogLine = "loose-innodb_redo_log_capacity=128M";
// The socket file in the home's run folder; my.ini names it in a "socket="
// line after the pid-file line.
std::string SocketPath(const std::string& run_dir);

// The entry of a fresh data directory that shows it was initialised.
inline constexpr std::string_view kDataDirMarker = "mysql";

// The install-db program, beside mysqld in the home's bin folder.
inline constexpr std::string_view kInstallDbName = "mariadb-install-db";

// The statements of the init file: grant tables loaded, root@localhost given
// the password (when not empty), every other root account removed so that no
// passwordless root login is left.  The password is already an SQL literal.
std::string InitSQL(const std::string& password_literal);

// The command that fills the staging folder: install_db without option
// files, with the installation's base folder (install-db reads its SQL
// scripts from there), the staging folder, password authentication for
// root, no test database, and the init file when one is given;
// MYSQLD_BOOTSTRAP makes it bootstrap the home's own mysqld.  my.ini is not
// passed: install-db splits option values at blanks (a home such as
// "/srv/Dev Env" breaks it), and nothing in my.ini changes the tables it
// makes.  The bootstrapping server's temporary folder is tmp_dir, given
// through TMPDIR for the same reason: a server clears the "#sql" files of
// its temporary folder when it starts, so in the shared system folder
// another MariaDB starting meanwhile would delete the bootstrap's tables.
// An install-db whose real location cannot be resolved is an error.
Result<platform::process::Command> InstallDbCommand(const std::string& install_db,
                                                    const std::string& mysqld,
                                                    const std::string& staging,
                                                    const std::string& init_file,
                                                    const std::string& tmp_dir);

}  // namespace mariadb
}  // namespace varnok::mysql
