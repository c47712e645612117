#pragma once
// The POSIX flavour of the home's MySQL server: what changes when varnok
// runs as the superuser.  mysqld (MySQL's and MariaDB's alike) refuses to
// run as root, so, as the distributions' own packages do, the server is
// told to switch to an unprivileged account at start-up: the home's owner
// when that is not the superuser, else "mysql", else "nobody".  Then:
//  - my.ini's [mysqld] section gets "user=<account>" right after its header,
//    and the server's PID file and socket lie in run/mysqld, a folder of
//    the account's own: the run folder itself stays with its owner, since
//    the superuser writes its supervision PID files there and must not
//    meet links planted by a less trusted account;
//  - the initialisation runs the server as the account: mysqld gets
//    "--user=<account>"; MariaDB's install-db passes "--loose-user=<account>"
//    on to the server it bootstraps (see InitArgs);
//  - what the server writes is given to the account, never following a
//    link: the data directory (its staging folder while it is made), run/
//    mysqld, the tmp folder, data/mysql-files and logs/mysql.log, which is
//    made beforehand because the server opens it after switching.
// Without the superuser nothing changes.  On Windows nothing applies.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "mysql/mariadb_flavour.h"
#include "platform/account.h"

namespace varnok::mysql::posix_flavour {

// True on POSIX builds.
bool Applies();

// What the flavour depends on, gathered by Probe.
struct Facts {
  bool superuser = false;
  // The account the server switches to; none when superuser is false or no
  // account was found (mysqld then refuses to start as root on its own).
  std::optional<platform::account::Account> account;
};

// Whether the server is told to switch accounts.
bool SwitchesAccount(const Facts& facts);

// The account for a home started by the superuser: the home's owner unless
// that is the superuser (or cannot be looked up), else the first of "mysql"
// and "nobody" that exists; none when there is none.
std::optional<platform::account::Account> ChooseAccount(const Result<platform::account::Account>& home_owner);

// What the flavour asks the system, replaceable by tests
// (base/facility.h): this process's rights and, for the superuser,
// ChooseAccount for the home.
class Env {
 public:
  virtual ~Env() = default;
  virtual Facts Probe(const std::string& home);
};
// The facts for the home, through the installed Env.
Facts Current(const std::string& home);

// How my.ini and the command line name the account: its login name, or its
// number when it has none.
std::string AccountArg(const platform::account::Account& account);

// The account's own folder for the server's PID file and socket.
std::string ServerRunDir(const std::string& home);

// The server's Unix socket for the home: in ServerRunDir when the server
// switches accounts, else in the home's run folder.  my.ini names it for the
// server and php.ini for PHP's MySQL clients, so both take it from here.
std::string SocketPath(const std::string& home, const Facts& facts);

// The rendered my.ini with the flavour applied (unchanged unless
// SwitchesAccount): "user=" after "[mysqld]", and the pid-file and socket
// lines of [mysqld] pointing into ServerRunDir.  Every other line stays.
std::string ApplyToIni(const std::string& ini, const std::string& home, const Facts& facts);

// Arguments appended to the initialisation's command (none unless
// SwitchesAccount).
std::vector<std::string> InitArgs(const Facts& facts, Flavour flavour);

// The folders and the file the server writes that PrepareHome gives to the
// account (the data directory is given when it exists).
std::vector<std::string> ServerOwned(const std::string& home);

// Makes ServerRunDir (searchable by every account, so that PHP run by
// Apache's workers reaches the socket) and the (empty) MySQL log file when
// missing and gives ServerOwned to the account; nothing unless
// SwitchesAccount.  The folders WriteConfig makes must exist.
Error PrepareHome(const std::string& home, const Facts& facts);

// Gives one path to the account (no link followed); nothing unless
// SwitchesAccount.
Error GiveToAccount(const std::string& path, const Facts& facts);

}  // namespace varnok::mysql::posix_flavour
