#pragma once
// The php package's own building blocks, shared by its files and the
// tests.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "php/debian.h"
#include "php/install.h"
#include "php/releases.h"

namespace varnok::php {

// The version's extension folder.
std::string extDir(const std::string& minor);
// The extension names whose files lie in the extension folder: php_<name>.dll
// as in the Windows builds, <name>.so as on POSIX.
std::set<std::string> availableExts(const std::string& minor);
// The extension name of a file name, path or directive value.
std::string normExt(const std::string& text);
// The value of an active extension or zend_extension line; "" for any other
// line.
std::string extensionLineValue(const std::string& line);
// The modules the distribution installed for the version (Env::ModulesDir)
// whose files lie in its extension folder, in load order: by priority,
// then by name.  None where there is no such folder.
std::vector<debian::Module> distributionModules(const std::string& minor);

// The full version of an installed minor (its marker, else its php asked).
std::string fullVersion(const std::string& minor);
std::string queryVersion(const std::string& php_path);
// What php prints for the probe arguments (build.h), trimmed; "" when it
// cannot be run (refused to root: rootexec.h) or fails.
std::string probePHP(const std::string& php_path, const std::vector<std::string>& args);
bool cachedOK(const std::string& archive, const std::string& sha256);

// The archive address of a current build's address, or "" when there is
// none to try (already archived, or another host).
std::string archiveURL(const std::string& url);

Result<std::vector<Release>> parseReleases(const std::string& data);
std::vector<Release> mergeArchived(std::vector<Release> list);
int64_t parseSize(const std::string& text);

// The numbers of a version text: a leading "v" dropped, each part's leading
// digits (none read as 0), stopping after the first part with anything
// else in it.
std::vector<int64_t> splitVersion(const std::string& v);

// The two sources of builds; Available and Install take the platform's.
// The release index of the PHP-for-Windows site and its archives:
Result<std::vector<Release>> indexReleases(const Context& ctx);
Error installFromIndex(const Context& ctx, const std::string& minor, const ReportFunc& report);
// The system's packages (platform/syspkg.h), laid out as a build:
Result<std::vector<Release>> packageReleases();
Error installFromPackages(const Context& ctx, const std::string& minor, const ReportFunc& report);
Result<Completion> completeFromPackages(const Context& ctx, const std::string& minor, const ReportFunc& report);

// Reports that never go backwards: a later step that starts again from 0
// (a second download attempt) holds at the highest percentage reached.
class Reporter {
 public:
  explicit Reporter(const ReportFunc& f) : f_(f) {}
  void operator()(const std::string& message, double percent);

 private:
  const ReportFunc& f_;
  double high_ = 0;
};

// A folder beside the versions' folders in which a build is put together;
// removed with the object unless swapIn moved it into place.
class Staging {
 public:
  static Result<Staging> Make();
  Staging(Staging&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();
  const std::string& dir() const { return dir_; }

 private:
  friend Error swapIn(Staging& staging, const std::string& minor, const std::string& full);
  explicit Staging(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// Makes the build in staging the minor's: the current php.ini is kept, the
// previous build moved aside (Env::MoveAside) and removed once the new one
// is in place, the full-version marker written and php.ini provisioned.
Error swapIn(Staging& staging, const std::string& minor, const std::string& full);

}  // namespace varnok::php
