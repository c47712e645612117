#pragma once
// Where things live: the home (data directory) and the install directory.
// Every package asks here for a folder or file and never joins these names
// on its own.  No getter creates anything on disk or fails.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/account.h"

namespace varnok::paths {

// Stores the --home flag's value; only effective before the first Home().
void SetHome(const std::string& dir);
// The home, resolved once per process: the --home flag, else VARNOK_HOME,
// else the trimmed data-dir.txt of the install directory, else the default.
// Cleaned, not made absolute.
std::string Home();
// The home a run gets with neither --home nor VARNOK_HOME (such as one
// started through sudo, which clears the environment): the trimmed
// data-dir.txt of the install directory, else the default.  Cleaned.
std::string ImplicitHome();
// Replaces the resolved home by the same folder named by the path root
// checked it on (absolute, links followed), so that everything after works
// on that path.  Only during start-up, before the first Current(); fails
// after it ("home already in use as <home>") unless the home is that path
// already.
Error PinHome(const std::string& checked);

// The pure part of the resolution, for tests and for Home().
struct HomeSources {
  std::string override_dir;                 // --home
  std::optional<std::string> env_home;      // VARNOK_HOME
  std::optional<std::string> data_dir_txt;  // contents of data-dir.txt, if readable
  std::string default_home;
};
std::string ResolveHome(const HomeSources& src);
// The default home: the profile folder's ".varnok" here ("C:\Varnok" on
// Windows).
std::string DefaultHome();

// What tells the superuser's run that sudo started it, and for whom.
struct SudoSources {
  std::optional<std::string> user;  // SUDO_USER
  std::optional<std::string> uid;   // SUDO_UID
  bool real_root = true;            // the real user is the superuser too
};
// The account that ran sudo: SUDO_USER looked up in the account database
// (platform::account::Env) and checked against SUDO_UID.  None when neither
// variable is set (an empty one counts as unset).  Refused, saying what is
// wrong, when only one is set, SUDO_UID is no user ID, the name is no
// account or has another user ID, the account has no home folder, or the
// real user is not the superuser.
Result<std::optional<platform::account::Account>> SudoInvoker(const SudoSources& src);
// Under sudo the superuser resolves the home as the account that ran sudo
// resolves its own: its ~/.varnok (from the account database, never root's
// profile folder) stands in for the default; --home, VARNOK_HOME and
// data-dir.txt come first as for anyone.  Nothing to do unless the process
// is the superuser and neither --home nor VARNOK_HOME names the home.  Call
// during start-up, before the first Home(); fails with SudoInvoker's
// refusal, the home then left as it was.
Error ResolveHomeAsSudoInvoker();

// The install directory: the running program's folder, or its parent when
// that folder is "bin" or "shims" (any case).  Recomputed on every call.
std::string InstallDir();
// The same rule applied to a given executable path (links already resolved).
std::string InstallDirFor(const std::string& exe_path);

std::string BinDir();
std::string ShimsDir();
std::string ComposerPhar();

// The folders and files of one home.  It only joins names: nothing is read
// or made on disk.  Built for any home (a helper serving another account's
// home, a test's temporary home); Current() is the process's home.
class Layout {
 public:
  explicit Layout(std::string home);

  const std::string& Home() const { return home_; }

  std::string ApacheDir() const;                          // apache
  std::string HttpdProgram() const;                       // apache/bin/httpd
  std::string PHPRoot() const;                            // php
  std::string PHPDir(const std::string& minor) const;     // php/<minor>
  std::string MySQLDir() const;                           // mysql
  std::string MySQLProgram(const std::string& name) const;  // mysql/bin/<name>
  std::string DataDir() const;                            // data
  std::string MySQLDataDir() const;                       // data/mysql
  std::string MySQLFilesDir() const;                      // data/mysql-files
  std::string ConfDir() const;                            // conf
  std::string SitesConfDir() const;                       // conf/sites
  std::string HttpdConf() const;                          // conf/httpd.conf
  std::string MyIni() const;                              // conf/my.ini
  std::string CertsDir() const;                           // certs
  std::string FallbackCert() const;                       // certs/fallback.crt: the HTTPS catch-all's
  std::string FallbackKey() const;                        // certs/fallback.key
  std::string LogsDir() const;                            // logs
  std::string LogFile(const std::string& name) const;     // logs/<name>
  std::string MySQLLog() const;                           // logs/mysql.log
  std::string RunDir() const;                             // run
  std::string RunFile(const std::string& name) const;     // run/<name>
  std::string TmpDir() const;                             // tmp
  std::string DownloadsDir() const;                       // downloads
  std::string AppsDir() const;                            // apps
  std::string PhpMyAdminDir() const;                      // apps/phpmyadmin
  std::string PhpMyAdminDataDir() const;                  // data/phpmyadmin: its secret and temporary files
  std::string WWWDir() const;                             // www
  std::string ConfigFile() const;                         // config.json
  std::string SyncLockFile() const;                       // sync.lock, held across a synchronisation

  // The home and the folders EnsureDirs makes, parents first.
  std::vector<std::string> Folders() const;

 private:
  std::string In(std::initializer_list<std::string_view> names) const;

  std::string home_;
};

// The layout of the process's home (Home()), fixed with it.
const Layout& Current();

// The profile folder's Varnok/Sites; for the superuser on POSIX, whose
// profile folder the servers' unprivileged account cannot enter,
// varnok-sites beside the home (/var/lib/varnok-sites for the installer's
// /var/lib/varnok).
std::string DefaultSitesDir();
// A program file name with the platform's suffix ("httpd" here, "httpd.exe"
// on Windows).
std::string Exe(const std::string& name);

// Creates the process's home and its folders (Layout::Folders) with mode
// 0755; stops at the first failure.
Error EnsureDirs();

}  // namespace varnok::paths
