#include "php/install.h"

#include <algorithm>
#include <chrono>

#include "base/facility.h"
#include "base/lexpath.h"
#include "base/text.h"
#include "download/download.h"
#include "paths/paths.h"
#include "php/ini.h"
#include "php/internal.h"
#include "php/releases.h"
#include "php/version.h"
#include "platform/fileio.h"
#include "platform/rootexec.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace varnok::php {
namespace fs = platform::fs;

namespace {

constexpr const char* kMarker = ".varnok-version";
constexpr double kDownloadShare = 85;

// A name from the release index becomes a file in the downloads folder:
// only a plain file name is taken.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Reports that never go backwards: a later download attempt that starts
// again from 0 holds at the highest percentage reached.
class Reporter {
 public:
  explicit Reporter(const ReportFunc& f) : f_(f) {}
  void operator()(const std::string& message, double percent) {
    if (percent >= 0) {
      percent = std::max(percent, high_);
      high_ = percent;
    }
    if (f_) f_(message, percent);
  }

 private:
  const ReportFunc& f_;
  double high_ = 0;
};

struct Swap {
  std::string minor, full, dir;
};

Result<Swap> installZip(const std::string& archive, const std::string& minor, std::string full) {
  const std::string name = lexpath::Base(archive);
  if (Error err = fs::MkdirAll(paths::Current().PHPRoot(), 0755)) return Error::Wrap("php", err);
  auto staging = platform::fileio::MkdirTemp(paths::Current().PHPRoot(), ".staging-", 0755);
  if (!staging.ok()) return Error::Wrap("php", staging.error());
  std::string old_dir;
  bool swapped = false;
  // The staging folder goes in every case; the previous build only once the
  // new one is in place.
  struct Cleanup {
    const std::string& staging;
    const std::string& old_dir;
    const bool& swapped;
    ~Cleanup() {
      (void)fs::RemoveAll(staging);
      if (swapped && !old_dir.empty()) (void)fs::RemoveAll(old_dir);
    }
  } cleanup{*staging, old_dir, swapped};

  if (Error err = download::Unzip(archive, *staging, true)) return Error::Wrap("php", err);
  const std::string staged_php = lexpath::Join({*staging, paths::Exe("php")});
  if (!fs::Exists(staged_php)) return Error::Format("php: {} does not contain {}", name, paths::Exe("php"));
  if (full.empty()) {
    full = queryVersion(staged_php);
    if (full.empty()) return Error::Format("php: cannot determine version of {}", name);
  }
  const std::string target = paths::Current().PHPDir(minor);
  if (auto ini = fs::ReadFile(IniPath(minor)); ini.ok()) {
    (void)fs::WriteInPlace(lexpath::Join({*staging, "php.ini"}), *ini, 0644);
  }
  if (fs::Lstat(target).value_or(fs::FileInfo{}).exists) {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::string aside = target + ".old-" + std::to_string(now.count());
    if (Error err = Facility<Env>::Get().MoveAside(target, aside)) {
      return Error::WithCause(
          fmt::format("php: {} is in use (stop Apache first): {}", minor, err.message()), err);
    }
    old_dir = aside;
  }
  if (Error err = fs::Rename(*staging, target)) {
    // Put the previous build back rather than leave the version missing.
    if (!old_dir.empty()) (void)fs::Rename(old_dir, target);
    return Error::Wrap("php: move into place", err);
  }
  swapped = true;
  if (Error err = fs::WriteInPlace(MarkerPath(minor), full + "\n", 0644)) return Error::Wrap("php", err);
  if (Error err = EnsureIni(minor)) return err;
  return Swap{minor, full, target};
}

}  // namespace

Error Env::MoveAside(const std::string& from, const std::string& to) { return fs::Rename(from, to); }

std::string CLIPath(const std::string& minor) { return lexpath::Join({paths::Current().PHPDir(minor), paths::Exe("php")}); }
std::string CGIPath(const std::string& minor) {
  return lexpath::Join({paths::Current().PHPDir(minor), paths::Exe("php-cgi")});
}
std::string MarkerPath(const std::string& minor) { return lexpath::Join({paths::Current().PHPDir(minor), kMarker}); }

std::string IniPath(const std::string& minor) { return lexpath::Join({paths::Current().PHPDir(minor), "php.ini"}); }

std::string queryVersion(const std::string& php_path) {
  if (platform::rootexec::CheckStartable(php_path, paths::Home())) return "";
  platform::process::Command cmd;
  cmd.argv = {php_path, "-n", "-r", "echo PHP_VERSION;"};
  cmd.discard_stderr = true;
  cmd.output_limit = 4096;
  cmd.timeout = std::chrono::seconds(10);
  auto out = platform::process::Run(cmd);
  if (!out.ok() || !out->Success()) return "";
  return std::string(text::TrimSpace(out->output));
}

std::string fullVersion(const std::string& minor) {
  if (auto marker = fs::ReadFile(MarkerPath(minor), 4096); marker.ok()) {
    std::string v(text::TrimSpace(*marker));
    if (!v.empty()) return v;
  }
  std::string v = queryVersion(CLIPath(minor));
  if (v.empty()) return minor;
  (void)fs::WriteInPlace(MarkerPath(minor), v + "\n", 0644);
  return v;
}

Result<std::vector<Installed>> List() {
  auto entries = fs::ReadDir(paths::Current().PHPRoot());
  if (!entries.ok()) {
    if (entries.error().Is(ENOENT)) return std::vector<Installed>{};
    return Error::Wrap("php: list", entries.error());
  }
  std::vector<Installed> out;
  for (const auto& e : *entries) {
    if (!e.is_dir || !ValidMinor(e.name)) continue;
    if (!fs::Exists(CLIPath(e.name)) || !fs::Exists(CGIPath(e.name))) continue;
    out.push_back(Installed{e.name, fullVersion(e.name), paths::Current().PHPDir(e.name)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Installed& a, const Installed& b) { return Compare(a.Minor, b.Minor) > 0; });
  return out;
}

bool cachedOK(const std::string& archive, const std::string& sha256) {
  if (sha256.empty() || !fs::Exists(archive)) return false;
  auto digest = download::SHA256File(archive);
  return digest.ok() && text::EqualFoldASCII(*digest, sha256);
}

Error Install(const Context& ctx, const std::string& minor, const ReportFunc& report_fn) {
  Reporter report(report_fn);
  if (!ValidMinor(minor)) return Error::New("php: invalid version " + text::Quote(minor));
  report("Looking up PHP " + minor, -1);
  auto releases = Available(ctx);
  if (!releases.ok()) return releases.error();
  auto it = std::find_if(releases->begin(), releases->end(), [&](const Release& r) { return r.Minor == minor; });
  if (it == releases->end()) return Error::Format("php: version {} is not available for download", minor);
  const Release rel = *it;

  const std::string file_name = rel.URL.substr(rel.URL.rfind('/') + 1);
  if (!PlainFileName(file_name)) return Error::New("php: invalid archive name " + text::Quote(file_name));
  const std::string archive = lexpath::Join({paths::Current().DownloadsDir(), file_name});

  if (!cachedOK(archive, rel.SHA256)) {
    const std::string message = "Downloading PHP " + rel.Full;
    report(message, 0);
    auto adapter = [&](int64_t received, int64_t total) {
      if (total <= 0) total = rel.Size;
      if (total <= 0) return;
      double pct = static_cast<double>(received) * kDownloadShare / static_cast<double>(total);
      // A body larger than announced must not run into the later steps.
      report(message, std::min(pct, kDownloadShare));
    };
    Error err = download::File(ctx, rel.URL, archive, adapter);
    if (err) {
      std::string fallback = archiveURL(rel.URL);
      if (!fallback.empty() && !ctx.Done()) err = download::File(ctx, fallback, archive, adapter);
    }
    if (err) return Error::Wrap("php", err);

    if (!rel.SHA256.empty()) {
      report("Verifying download", 86);
      auto digest = download::SHA256File(archive);
      if (!digest.ok()) return Error::Wrap("php: verify", digest.error());
      if (!text::EqualFoldASCII(*digest, rel.SHA256)) {
        (void)fs::Remove(archive);
        return Error::Format("php: checksum mismatch for {}", file_name);
      }
    }
  }
  report("Extracting PHP " + rel.Full, 88);
  auto swap = installZip(archive, minor, rel.Full);
  if (!swap.ok()) return swap.error();
  report("PHP " + swap->full + " installed", 100);
  return Error();
}

Error Remove(const std::string& minor) {
  if (!ValidMinor(minor)) return Error::New("php: invalid version " + text::Quote(minor));
  const std::string dir = paths::Current().PHPDir(minor);
  auto st = fs::Lstat(dir);
  if (!st.ok() || !st->exists) return Error::Format("php: {} is not installed", minor);
  if (Error err = fs::RemoveAll(dir)) {
    return Error::WithCause(fmt::format("php: remove {} (is it in use?): {}", minor, err.message()), err);
  }
  return Error();
}

}  // namespace varnok::php
