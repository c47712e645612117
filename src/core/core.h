#pragma once
// The one orchestration object of the command-line program: service control,
// synchronisation of the generated configuration with the discovered sites,
// and the site configuration changes.  It keeps no configuration in memory:
// every operation loads config.json again.
//
// Locks: mu_ (operations) is taken before the configuration file's lock and
// the certificate lock; ver_mu_ and err_mu_ are leaf locks.  The internal
// steps (start, stop, restartApache, startService, syncOpts) expect mu_ to be
// held by their caller and never take it.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "base/error.h"
#include "config/config.h"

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
  bool CATrusted = false;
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
  Result<SystemOverview> Overview();

  Result<std::vector<api::Site>> ListSites();
  Error Park(const std::string& folder);
  Error Unpark(const std::string& folder);
  Error Link(const std::string& name, const std::string& folder);
  Error Unlink(const std::string& name);
  Error SetSitePHP(const std::string& name, const std::string& version);
  Error SetSiteSecure(const std::string& name, bool secure);

  // Prepares the data directory; each step is reported as one line.
  Error Setup(const SetupOptions& opts, const std::function<void(const std::string&)>& line);
  // Ensures the certificate authority and trusts it for the current user.
  Error TrustCA();
  std::vector<std::string> LogNames();
  Result<std::string> ReadLog(const std::string& name, int64_t lines);

  // Internal steps shared with the other operations of the object.
  Error mutate(const config::EditFunc& edit);
  Error syncOpts(bool restart, bool hosts);

 private:
  struct ExeVersion {
    int64_t mod = 0;
    int64_t size = 0;
    std::string version;
  };

  Error start(const std::string& name);
  Error stop(const std::string& name);
  Error restartApache();
  Error startService(const std::string& name);
  Error startMySQL();
  Error startApache();
  Error each(Error (Core::*op)(const std::string&), const std::vector<std::string>& names);
  std::string cachedVersion(const std::string& path, std::string (*probe)());
  void setServiceErr(const std::string& name, const Error& err);
  std::string serviceErr(const std::string& name);
  api::ServiceStatus serviceStatus(const std::string& name, const config::Config& cfg);
  Error siteSettings(const std::string& name, const std::function<void(config::SiteSettings&)>& edit);

  std::mutex mu_;
  std::atomic<bool> bg_syncing_{false};
  std::thread bg_;
  std::mutex ver_mu_;
  std::map<std::string, ExeVersion> vers_;
  std::mutex err_mu_;
  std::map<std::string, std::string> last_err_;
};

// Helpers shared by the operations (and tested on their own).
Result<config::Config> cfg();
// The configured default when installed, else the newest installed, else "".
std::string defaultPHP(const config::Config& c);
// A valid minor version ("8.3") whose php-cgi exists.
bool phpInstalled(const std::string& minor);
// Sites with the effective default PHP filled in.
Result<std::vector<api::Site>> discover(config::Config c);
// The key of the served site set; c's default PHP must be the effective one.
std::string siteKey(const std::vector<api::Site>& sites, const config::Config& c);
std::string appliedKeyPath();
std::string appliedKey();
void setAppliedKey(const std::string& key);
std::string cleanPath(const std::string& path);
std::string baseName(const std::string& path);
bool samePath(const std::string& a, const std::string& b);
// "MySQL", "Apache", else the name.
std::string serviceTitle(const std::string& name);
// The port check: no error when free, else the message naming the holder.
Error portFree(int64_t port, const std::string& label);
std::string describeOwner(const api::PortConflict& conflict);
// The last lines of a log file, reading at most its last 2 MiB; a missing
// file is empty text.
Result<std::string> tail(const std::string& path, int64_t lines);

}  // namespace varnok::core
