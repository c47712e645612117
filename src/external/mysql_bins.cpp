// Where a stack keeps its MySQL dump tools.

#include <algorithm>

#include "base/lexpath.h"
#include "external/external.h"
#include "external/internal.h"
#include "external/processes.h"
#include "platform/fs.h"

namespace varnok::external {
namespace {

bool holdsDumpTool(const std::string& dir) {
  return isFile(lexpath::Join({dir, "mysqldump.exe"})) || isFile(lexpath::Join({dir, "mariadb-dump.exe"}));
}

// The bin folder of each version folder, newest name first (mysql-8.0.30
// before mysql-5.7.24), kept when it holds a dump tool.
void versionScan(const std::string& dir, std::vector<std::string>& out) {
  auto entries = platform::fs::ReadDir(dir);
  if (!entries.ok()) return;
  std::vector<std::string> names;
  for (const auto& e : *entries)
    if (isDir(lexpath::Join({dir, e.name}))) names.push_back(e.name);
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const auto& name : names) {
    std::string bin = lexpath::Join({dir, name, "bin"});
    if (holdsDumpTool(bin)) out.push_back(bin);
  }
}

}  // namespace

std::vector<std::string> MySQLBinDirs(const std::string& kind, const std::string& root) {
  std::vector<std::string> out;
  if (kind == "herd") {
    versionScan(lexpath::Join({root, "bin"}), out);
    versionScan(lexpath::Join({root, "services"}), out);
  } else if (kind == "wamp" || kind == "laragon") {
    versionScan(lexpath::Join({root, "bin", "mysql"}), out);
    versionScan(lexpath::Join({root, "bin", "mariadb"}), out);
  } else if (kind == "xampp") {
    std::string bin = lexpath::Join({root, "mysql", "bin"});
    if (holdsDumpTool(bin)) out.push_back(bin);
  }
  return out;
}

}  // namespace varnok::external
