// To which stack a file belongs, and which php a bare `php` runs.

#include "base/lexpath.h"
#include "base/text.h"
#include "external/detect.h"
#include "external/external.h"
#include "external/internal.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace varnok::external {
namespace {

// The system's own folders, absolute, so that they compare with the
// programs' paths the process table gives.
std::string absolute(const std::string& dir) {
  if (dir.empty() || lexpath::IsAbs(dir)) return dir;
  auto cwd = platform::fs::Getwd();
  return cwd.ok() ? lexpath::AbsFrom(*cwd, dir) : dir;
}

// A stack's folder word anywhere above the file itself.
std::string kindFromFolderWords(const std::string& path) {
  auto parts = text::Split(normPath(path), '/');
  if (!parts.empty()) parts.pop_back();
  for (const auto& part : parts) {
    if (part == "herd") return "herd";
    if (part == "wamp" || part == "wamp64") return "wamp";
    if (part == "xampp") return "xampp";
    if (part == "laragon") return "laragon";
  }
  return "";
}

}  // namespace

std::string classifyPath(const std::string& path, const RootsMap& roots) {
  if (path.empty()) return "";
  // Checked first: the home may well lie inside a stack's folder.
  if (Under(path, absolute(paths::Home())) || Under(path, absolute(paths::BinDir()))) return "varnok";
  for (const auto& kind : Kinds()) {
    auto it = roots.find(kind);
    if (it == roots.end()) continue;
    for (const auto& root : it->second)
      if (Under(path, root)) return kind;
  }
  return kindFromFolderWords(path);
}

std::string Classify(const std::string& path) { return classifyPath(path, allRoots()); }

std::string findOnPath(const std::string& name) {
  auto found = platform::process::LookPath(name);
  return found.ok() ? *found : "";
}

PathPHP PHPOnPath() {
  std::string php = findOnPath("php");
  if (php.empty()) return {};
  return {php, Classify(php)};
}

}  // namespace varnok::external
