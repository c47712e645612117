// The Laravel kind: Composer makes the project, .env gets the site's URL and
// database, and artisan migrates it.  A failed migration never fails the
// project: the user can run it again later.

#include "base/lexpath.h"
#include "php/build.h"
#include "platform/fs.h"
#include "platform/safefile.h"
#include "projects/internal.h"

namespace varnok::projects {
namespace {

constexpr auto kMigrateTimeout = std::chrono::seconds(120);

}  // namespace

Error createLaravel(const Context& ctx, const std::string& target, const ProgressFunc& progress, const Options& o) {
  namespace fs = platform::fs;
  if (o.PHP.empty()) return Error::New("projects: laravel: no PHP executable given");
  if (auto st = fs::Stat(o.PHP); !st.ok() || !st->exists)
    return Error::Wrap("projects: laravel: php", st.ok() ? Error::Sys("stat", o.PHP, ENOENT) : st.error());
  if (auto st = fs::Stat(o.Composer); !st.ok() || !st->exists)
    return Error::Wrap("projects: laravel: composer.phar",
                       st.ok() ? Error::Sys("stat", o.Composer, ENOENT) : st.error());

  Tool tool;
  tool.env = envWithPHPFirst(lexpath::Dir(o.PHP));
  tool.ctx = ctx;
  tool.dir = o.Dir;
  tool.argv = {o.PHP};
  for (auto& a : php::ComposerCreateProjectArgs(o.Composer, o.Name)) tool.argv.push_back(std::move(a));
  progress("Downloading Laravel with Composer (this can take a few minutes)...", 5);
  if (Error err = runStreaming(tool, progress)) return Error::Wrap("projects: composer create-project", err);

  progress("Configuring .env", 90);
  const std::string env_file = lexpath::Join({target, ".env"});
  // Made by the project's own scripts: a link there is refused, never
  // followed.
  auto env = platform::safefile::ReadRegular(env_file, fs::kMaxSettingsFile);
  if (!env.ok()) return Error::Wrap("projects: laravel: read .env", env.error());
  if (Error err = platform::safefile::OverwriteInPlace(env_file, UpdateEnv(*env, LaravelEnvValues(o)), 0644))
    return Error::Wrap("projects: laravel: write .env", err);
  if (o.Database.empty()) return Error();

  progress("Running migrations on MySQL database " + o.Database, 95);
  tool.ctx = ctx.WithTimeout(kMigrateTimeout);
  tool.dir = target;
  tool.argv = {o.PHP};
  for (auto& a : php::ArtisanMigrateArgs()) tool.argv.push_back(std::move(a));
  if (Error err = runStreaming(tool, progress))
    progress("Migrations skipped (run `php artisan migrate` later): " + firstLine(err.message()), 97);
  return Error();
}

}  // namespace varnok::projects
