#pragma once
// config.json in the home: the one persistent configuration, shared with
// the desktop application.  Nothing keeps it in memory between operations:
// read it with Load, change it with Update.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::config {

struct Ports {
  int64_t HTTP = 80;
  int64_t HTTPS = 443;
  int64_t MySQL = 3306;
};

struct Link {
  std::string Name;
  std::string Path;
  bool operator==(const Link& o) const { return Name == o.Name && Path == o.Path; }
};

struct SiteSettings {
  std::string PHP;
  bool Secure = false;
  std::string DocRoot;
  bool Empty() const { return PHP.empty() && !Secure && DocRoot.empty(); }
};

struct MySQLConfig {
  std::string RootPassword;
};

struct AppSettings {
  bool StartServicesOnLaunch = true;
  bool StopServicesOnQuit = true;
  bool LaunchAtLogin = false;
};

struct Config {
  int64_t Version = 1;
  std::string DefaultPHP;
  std::string TLD = "test";
  config::Ports Ports;
  // nullopt: the file held null here; it reads as empty and is written back
  // as null.
  std::optional<std::vector<std::string>> Parked;
  std::optional<std::vector<Link>> Links;
  std::map<std::string, SiteSettings> Sites;
  MySQLConfig MySQL;
  AppSettings App;

  const std::vector<std::string>& ParkedList() const;
  std::vector<std::string>& MutableParked();
  const std::vector<Link>& LinkList() const;
  std::vector<Link>& MutableLinks();
};

Config Default();
// The file read over the defaults; a missing file gives the defaults and
// creates nothing.
Result<Config> Load();
// Read-modify-write under this process's lock and an advisory lock on
// "config.json.lock" beside the file, so two processes never lose a change.
// An edit error writes nothing.  The edited record comes back with the
// write's error, if any.
using EditFunc = std::function<Error(Config&)>;
Result<Config> Update(const EditFunc& edit);

// The same on an explicit file (Load and Update use paths::Current().ConfigFile()).
Result<Config> LoadFrom(const std::string& file);
Result<Config> UpdateAt(const std::string& file, const EditFunc& edit);

// The text form: two-space indent, members in record order, sites sorted,
// <, > and & escaped, no final line feed.
std::string Encode(const Config& cfg);
// Decodes text over the defaults.
Result<Config> Decode(const std::string& text);

}  // namespace varnok::config
