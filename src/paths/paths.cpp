#include "paths/paths.h"

#include <mutex>

#include "base/lexpath.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/self.h"

namespace varnok::paths {
namespace {

std::string g_override;
std::once_flag g_home_once;
std::string g_home;

std::string InHome(const char* name) { return lexpath::Join({Home(), name}); }

}  // namespace

void SetHome(const std::string& dir) { g_override = dir; }

std::string DefaultHome() { return lexpath::Join({platform::env::ProfileDir(), ".varnok"}); }

std::string ResolveHome(const HomeSources& src) {
  std::string chosen;
  if (!src.override_dir.empty()) {
    chosen = src.override_dir;
  } else if (src.env_home && !src.env_home->empty()) {
    chosen = *src.env_home;
  } else if (src.data_dir_txt && !text::TrimSpace(*src.data_dir_txt).empty()) {
    chosen = std::string(text::TrimSpace(*src.data_dir_txt));
  } else {
    chosen = src.default_home;
  }
  return lexpath::Clean(chosen);
}

std::string Home() {
  std::call_once(g_home_once, [] {
    HomeSources src;
    src.override_dir = g_override;
    src.env_home = platform::env::Lookup("VARNOK_HOME");
    if (src.override_dir.empty() && !(src.env_home && !src.env_home->empty())) {
      auto txt = platform::fs::ReadFile(lexpath::Join({InstallDir(), "data-dir.txt"}), 1 << 20);
      if (txt.ok()) src.data_dir_txt = *txt;
    }
    src.default_home = DefaultHome();
    g_home = ResolveHome(src);
  });
  return g_home;
}

std::string InstallDirFor(const std::string& exe_path) {
  std::string dir = lexpath::Dir(exe_path);
  std::string base = text::ToLowerASCII(lexpath::Base(dir));
  if (base == "bin" || base == "shims") return lexpath::Dir(dir);
  return dir;
}

std::string InstallDir() {
  auto exe = platform::self::ExecutablePath();
  if (!exe.ok()) return ".";
  auto resolved = platform::fs::EvalSymlinks(*exe);
  return InstallDirFor(resolved.ok() ? *resolved : *exe);
}

std::string BinDir() { return lexpath::Join({InstallDir(), "bin"}); }
std::string ShimsDir() { return lexpath::Join({InstallDir(), "shims"}); }
std::string ComposerPhar() { return lexpath::Join({ShimsDir(), "composer.phar"}); }
std::string ApacheDir() { return InHome("apache"); }
std::string PHPRoot() { return InHome("php"); }
std::string PHPDir(const std::string& version) { return lexpath::Join({PHPRoot(), version}); }
std::string MySQLDir() { return InHome("mysql"); }
std::string DataDir() { return InHome("data"); }
std::string MySQLDataDir() { return lexpath::Join({DataDir(), "mysql"}); }
std::string ConfDir() { return InHome("conf"); }
std::string SitesConfDir() { return lexpath::Join({ConfDir(), "sites"}); }
std::string CertsDir() { return InHome("certs"); }
std::string LogsDir() { return InHome("logs"); }
std::string RunDir() { return InHome("run"); }
std::string TmpDir() { return InHome("tmp"); }
std::string DownloadsDir() { return InHome("downloads"); }
std::string AppsDir() { return InHome("apps"); }
std::string WWWDir() { return InHome("www"); }
std::string ConfigFile() { return InHome("config.json"); }

std::string DefaultSitesDir() {
  std::string profile = platform::env::ProfileDir();
  return profile.empty() ? lexpath::Join({"Varnok", "Sites"})
                         : lexpath::Join({profile, "Varnok", "Sites"});
}

std::string Exe(const std::string& name) { return platform::self::ExeName(name); }

Error EnsureDirs() {
  for (const std::string& dir :
       {Home(), PHPRoot(), DataDir(), ConfDir(), SitesConfDir(), CertsDir(), LogsDir(), RunDir(),
        TmpDir(), DownloadsDir(), AppsDir(), WWWDir()}) {
    if (Error err = platform::fs::MkdirAll(dir, 0755)) return err;
  }
  return Error();
}

}  // namespace varnok::paths
