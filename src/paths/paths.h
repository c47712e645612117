#pragma once
// Where things live: the home (data directory) and the install directory.
// Every package asks here for a folder or file and never joins these names
// on its own.  No getter creates anything on disk or fails.

#include <optional>
#include <string>

#include "base/error.h"

namespace varnok::paths {

// Stores the --home flag's value; only effective before the first Home().
void SetHome(const std::string& dir);
// The home, resolved once per process: the --home flag, else VARNOK_HOME,
// else the trimmed data-dir.txt of the install directory, else the default.
// Cleaned, not made absolute.
std::string Home();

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

// The install directory: the running program's folder, or its parent when
// that folder is "bin" or "shims" (any case).  Recomputed on every call.
std::string InstallDir();
// The same rule applied to a given executable path (links already resolved).
std::string InstallDirFor(const std::string& exe_path);

std::string BinDir();
std::string ShimsDir();
std::string ComposerPhar();
std::string ApacheDir();
std::string PHPRoot();
std::string PHPDir(const std::string& version);
std::string MySQLDir();
std::string DataDir();
std::string MySQLDataDir();
std::string ConfDir();
std::string SitesConfDir();
std::string CertsDir();
std::string LogsDir();
std::string RunDir();
std::string TmpDir();
std::string DownloadsDir();
std::string AppsDir();
std::string WWWDir();
std::string ConfigFile();
// The profile folder's Varnok/Sites.
std::string DefaultSitesDir();
// A program file name with the platform's suffix ("httpd" here, "httpd.exe"
// on Windows).
std::string Exe(const std::string& name);

// Creates the home and its folders (php, data, conf, conf/sites, certs, logs,
// run, tmp, downloads, apps, www) with mode 0755; stops at the first failure.
Error EnsureDirs();

}  // namespace varnok::paths
