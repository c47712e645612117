#pragma once
// Which installed PHP version applies to a directory, and why.  The sources,
// in order: a pin file (.varnok-php, or the older .orbek-php) in the
// directory or a parent, the version of the isolated site that contains the
// directory, the configured default, the newest installed version.  Reads
// only; no state of its own, safe from any thread.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::shim {

struct Resolution {
  std::string version;  // a minor version, such as 8.3
  std::string source;   // ".varnok-php (<pin file>)", "site <domain>", "default", "newest installed"
};

// For dir in the home (paths::PHPRoot, config.json).  Fails only when no
// source gives a version: "no PHP version is installed in Varnok (...)".
// Versions from a pin file or a site are not checked against the installed
// ones.
Result<Resolution> ResolveVersion(const std::string& dir);
// The same with the home's php folder and configuration file given.
Result<Resolution> ResolveVersionIn(const std::string& dir, const std::string& php_root,
                                    const std::string& config_file);

// What the launcher and `which-php` say when the resolved version has no
// php program: "PHP 8.1 (selected by default) is not installed; run
// `varnok php:install 8.1`".
std::string NotInstalled(const Resolution& r);

// Installed versions, newest first: folders of the php folder named like a
// minor version that hold the php program.  Empty when it cannot be listed.
std::vector<std::string> Installed();
std::vector<std::string> InstalledIn(const std::string& php_root);

// The nearest pin file from start upwards holding a valid version on its
// first line (php::ValidVersion).
struct PinFile {
  std::string version;
  std::string path;
};
std::optional<PinFile> FindVersionFile(const std::string& start);

// The version a pin file's first bytes name, or "" (byte-order mark
// removed, cut at the first line feed, white space trimmed).
std::string ParsePin(const std::string& head);

}  // namespace varnok::shim
