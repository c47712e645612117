#pragma once
// New project folders: a blank PHP project from two built-in pages, a
// Laravel project made by Composer and configured through its .env (and
// migrated when it has a database), or a WordPress release with its
// wp-config.php.  The package makes and fills the folder only; registering
// the site, creating the database and starting servers are Core's.
// Thread-safe: nothing is shared between calls.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnok::projects {

struct Options {
  std::string Kind;      // "laravel", "wordpress" or "blank"; "" is blank
  std::string Name;      // the project folder's name, also the site name
  std::string Dir;       // the folder the project folder is made in
  std::string PHP;       // php with which Composer and artisan run
  std::string Composer;  // composer.phar
  std::string Database;  // the project's database; "" for none
  int64_t Port = 0;      // the home's MySQL port; 0 is 3306
  std::string Password;  // the home's MySQL root password
  std::string TLD;       // "" is "test"
  bool Secure = false;   // the site's URL uses https
  std::string URL;       // the site's URL with the home's port; "" builds one for ports 80/443
};

// One step of the work: a message and a percentage (0 to 100, or -1 for a
// line of a tool's output).  Calls never overlap.
using ProgressFunc = std::function<void(const std::string& message, double percent)>;

// Makes the project folder Dir/Name and returns its path.  The checks, in
// order: "projects: invalid name %q (use lowercase letters, digits and
// dashes)", "projects: parent directory is required", "projects: invalid
// database name %q (use letters, digits and _)", "projects: unknown kind
// %q", a target that exists and is not an empty folder (CheckTarget); all
// of them before anything is made.  ctx bounds the
// tools of a Laravel project and the download of a WordPress one.
Result<std::string> Create(const Context& ctx, const ProgressFunc& progress, Options options);

// Whether Create makes projects of this kind ("" is blank).
bool KnownKind(const std::string& kind);

// Succeeds when nothing is at path or it is an empty folder (a link is
// neither, whatever it names: it is never followed); else
// "projects: %s already exists" or "projects: %s already exists and is not
// empty".
Error CheckTarget(const std::string& path);

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The .env settings of a Laravel project: APP_URL, then, with a database,
// the connection as root over TCP to 127.0.0.1.
EnvPairs LaravelEnvValues(const Options& options);

// content with each pair set: an active assignment of the key replaced,
// else a commented one made active, else a line appended.  CR LF line ends
// are kept when the content has any; the text ends with one line end.
std::string UpdateEnv(const std::string& content, const EnvPairs& pairs);

// wp-config.php from WordPress's wp-config-sample.php: the database
// settings and eight new random keys and salts.  Fails with
// "wp-config-sample.php: %s not found" naming a constant the sample lacks.
Result<std::string> WPConfig(const std::string& sample, const std::string& name, const std::string& user,
                             const std::string& password, const std::string& host);

// Where the latest WordPress release is downloaded from (the archive's
// path on download::Settings::wordpress_site).
inline constexpr const char* kWordPressArchivePath = "/latest.zip";

}  // namespace varnok::projects
