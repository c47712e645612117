#pragma once
// The one orchestration object of the command-line program: service control,
// synchronisation of the generated configuration with the discovered sites,
// and the site configuration changes.  It keeps no configuration in memory:
// every operation loads config.json again.
//
// Locks: mu_ (operations) is taken before the synchronisation lock file
// (held by syncOpts, across processes), the configuration file's lock and
// the certificate lock; avail_mu_ (the release cache, held while a fetch
// runs), ver_mu_ and err_mu_ are leaf locks.  The internal
// steps (start, stop, restartApache, startService, syncOpts) expect mu_ to be
// held by their caller and never take it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "base/error.h"
#include "config/config.h"
#include "importer/import.h"
#include "php/install.h"
#include "php/releases.h"

namespace varnok::core {

// The program version the overview reports; the command line sets it.
extern std::string ProgramVersion;

// The options of first-run setup.
struct SetupOptions {
  bool ParkDefault = false;
  bool TrustCAMachine = false;
  std::string MySQLPassword;
};

struct SystemOverview {
  std::vector<api::ServiceStatus> Services;  // Apache, then MySQL
  std::string DefaultPHP;
  std::vector<std::string> Installed;  // newest first
  int64_t Sites = 0;
  std::string Home;
  std::string Version;
  bool CATrusted = false;  // in either store
  bool CATrustedUser = false;
  bool CATrustedMachine = false;
};

// What a new project asks for.  Dir "" is the first parked folder, PHP ""
// the effective default; DBName "" is Name with "-" made "_".
struct NewProjectOptions {
  std::string Name;
  std::string Kind;  // "laravel", "wordpress" or "blank"
  std::string Dir;
  std::string PHP;
  bool DB = false;
  std::string DBName;
};

// The database a new project asks for (DBName trimmed, else Name with "-"
// made "_"); "" when it wants none (no DB, or a blank project).
std::string ProjectDatabase(const NewProjectOptions& opts);

// How PHP and MySQL's clients reach the home's server.
struct MySQLConnection {
  std::string Host = "localhost";
  int64_t Port = 0;
  std::string Socket;  // "" where the server has none
  std::string User = "root";
  bool HasPassword = false;
};

class Core {
 public:
  Core() = default;
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // When true, ListSites starts a background synchronisation when the served
  // site set changed.  The command line never sets it.
  bool BackgroundSync = false;

  Error StartService(const std::string& name);
  Error StopService(const std::string& name);
  Error RestartService(const std::string& name);
  Error StartAll();
  Error StopAll();
  Error RestartAll();
  // The status summary.  Given the sites a listing of the same command
  // found (ListSites), it counts them instead of discovering them again.
  Result<SystemOverview> Overview(const std::vector<api::Site>* listed = nullptr);

  Result<std::vector<api::Site>> ListSites();
  // Synchronises when the served site set differs from the one last
  // applied (a folder added to or removed from a parked directory, a
  // changed port or PHP version), reloading a running Apache gracefully;
  // writes nothing when it does not, nor while Apache is not running.  The
  // commands that list or check sites call it first.
  Error SyncIfChanged();
  Error Park(const std::string& folder);
  Error Unpark(const std::string& folder);
  Error Link(const std::string& name, const std::string& folder);
  Error Unlink(const std::string& name);
  Error SetSitePHP(const std::string& name, const std::string& version);
  Error SetSiteSecure(const std::string& name, bool secure);

  // PHP versions.  ListPHP merges the installed versions with the
  // downloadable ones (the release list cached for 10 minutes; unreachable,
  // the old list or none, without error), newest first.  InstallPHP reports
  // under the task "php:install:<version>", ends with a done report, makes
  // the version the default when the default is empty or not installed and
  // synchronises; a running Apache serving a version being replaced is
  // stopped around the replacement.  RemovePHP refuses a version that is
  // not installed, the default and a version pinned in the sites map, and
  // stops a running Apache around the removal.  PHPIniPath is "" for a
  // version that is no plain minor version.
  Result<std::vector<api::PHPVersion>> ListPHP();
  Error InstallPHP(const std::string& version, const api::ProgressFunc& progress);
  // Completes an installed version (php::Complete) under the task of its
  // installation; a running Apache serving it is restarted when its php.ini
  // changed (extensions, settings, the MySQL defaults), so that its php-cgi
  // processes read it again.
  Result<php::Completion> CompletePHP(const std::string& version, const api::ProgressFunc& progress);
  Error RemovePHP(const std::string& version);
  Error SetDefaultPHP(const std::string& version);
  std::string PHPIniPath(const std::string& version);

  // Creates a project and serves it: its database (not for a blank one),
  // the folder, a link unless the folder lies in a parked one, a pin when
  // PHP is not the default, Apache started when stopped.  Name, kind,
  // version, database name and target folder are checked before anything
  // is made; a failure before the configuration change removes what the
  // run made (the project folder's contents, the folder itself when the run
  // made it, the database when the run created it), so the same request
  // can be made again.
  // Every report has the task "project:<name>"; percentages only grow and
  // the last report is Done.
  Result<api::Site> NewProject(const NewProjectOptions& opts, const api::ProgressFunc& progress);

  // Prepares the data directory; each step is reported as one line.
  Error Setup(const SetupOptions& opts, const std::function<void(const std::string&)>& line);
  // Ensures the certificate authority and trusts it for the current user.
  Error TrustCA();
  std::vector<std::string> LogNames();
  Result<std::string> ReadLog(const std::string& name, int64_t lines);

  // The databases of the home's server; each fails with "MySQL is not
  // running" while it is stopped.  Names are checked by the MySQL manager.
  Result<std::vector<api::Database>> ListDatabases();
  Error CreateDatabase(const std::string& name);
  Error DropDatabase(const std::string& name);
  Error ImportSQL(const std::string& database, const std::string& file);
  Error ExportDatabase(const std::string& database, const std::string& file);
  // How to reach the home's server, whether or not it runs.
  Result<MySQLConnection> MySQLClient();

  // Other local stacks: those installed, the ports this system needs that
  // other programs hold (the HTTPS port only when it differs from HTTP, its
  // conflict reported under "apache"), and stopping one stack's servers
  // ("cannot stop %q" for a kind other than xampp, herd, laragon, wamp).
  Result<std::vector<api::ExternalEnv>> DetectEnvironments();
  Result<std::vector<api::PortConflict>> PortConflicts();
  Error StopEnvironment(const std::string& kind);

  // Imports.  ScanImport says what a source offers (the source may be
  // absent: a stack's own server is used).  RunImport starts MySQL when
  // databases are chosen, lets the importer plan and copy, installs the
  // missing PHP versions and applies the plan in one change, also after the
  // importer failed part-way; the notes travel in the final report
  // ("Import finished: <notes>"), whose Done is set, and one by one in
  // notes_out when given.  A database that failed and a PHP version that
  // could not be installed fail the import (after the rest was applied).
  Result<importer::ImportScan> ScanImport(const std::string& kind, const std::optional<api::MySQLSource>& source);
  Error RunImport(const importer::ImportRequest& request, const api::ProgressFunc& progress,
                  std::vector<std::string>* notes_out = nullptr);

 private:
  // bench/sync_bench times the synchronisation alone, without hosts or restart.
  friend struct SyncBench;

  // Internal steps shared with the other operations of the object.
  Error mutate(const config::EditFunc& edit);
  Error runImport(const importer::ImportRequest& request, const importer::ProgressFn& report,
                  std::vector<std::string>& notes);
  Error syncOpts(bool restart, bool hosts);
  Error syncLocked(bool restart, bool hosts);

  struct ExeVersion {
    int64_t mod = 0;
    int64_t size = 0;
    std::string version;
  };

  Error start(const std::string& name);
  Error stop(const std::string& name);
  // Ends the processes of the home's server that its PID file does not
  // name as running (a tree left stopped or without its server, a start's
  // record lost), so a stop never claims it ended and a start finds its
  // ports free.
  Error endLeftovers(const std::string& name);
  Error restartApache();
  Error reloadApache();
  Error syncIfChanged();
  Error startService(const std::string& name);
  Error startMySQL();
  Error startApache();
  Error each(Error (Core::*op)(const std::string&), const std::vector<std::string>& names);
  std::string cachedVersion(const std::string& path, std::string (*probe)());
  void setServiceErr(const std::string& name, const Error& err);
  std::string serviceErr(const std::string& name);
  api::ServiceStatus serviceStatus(const std::string& name, const config::Config& cfg);
  Result<api::Site> newProject(const NewProjectOptions& opts,
                               const std::function<void(const std::string&, double)>& report);
  Error siteSettings(const std::string& name, const std::function<void(config::SiteSettings&)>& edit);
  std::vector<php::Release> available();

  std::mutex mu_;
  bool sync_held_ = false;  // under mu_: this process holds the sync lock file
  // Under mu_: the domains whose hosts request failed in this process.  A
  // command that synchronises twice (a change, then Apache's start) asks
  // and reports once.
  std::string hosts_failed_;
  std::atomic<bool> bg_syncing_{false};
  std::thread bg_;
  std::mutex ver_mu_;
  std::map<std::string, ExeVersion> vers_;
  std::mutex err_mu_;
  std::map<std::string, std::string> last_err_;
  std::mutex avail_mu_;
  std::vector<php::Release> avail_;
  std::optional<std::chrono::steady_clock::time_point> avail_fetched_;
};

// The last element of the trimmed, cleaned path.
std::string baseName(const std::string& path);
// Whether two paths are equal once trimmed and cleaned, by the platform's
// file-name rule (exact here).
bool samePath(const std::string& a, const std::string& b);
// "MySQL", "Apache", else the name.
std::string serviceTitle(const std::string& name);
// The home's own program of a service (httpd, mysqld): the only program its
// PID file can name; "" for an unknown service.
std::string serviceProgram(const std::string& name);
// Whether the service's PID file names its running server (the one
// identity rule of services::Status, with the servers' account).
bool ServiceRunning(const std::string& name);
// How the user changes a port the system needs: the app's Settings on
// Windows, the home's config.json here.
std::string ChangePortHint();

}  // namespace varnok::core
