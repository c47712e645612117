#include "php/ini.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/facility.h"
#include "base/lexpath.h"
#include "base/text.h"
#include "paths/paths.h"
#include "php/install.h"
#include "php/internal.h"
#include "platform/fs.h"
#include "platform/self.h"

namespace varnok::php {
namespace {

constexpr const char* kDefaultExtensions[] = {
    "bcmath", "curl",  "exif",      "fileinfo",   "gd",     "gd2",     "intl", "mbstring",
    "mysqli", "openssl", "pdo_mysql", "pdo_sqlite", "sodium", "sqlite3", "zip",
};

// Modules a Windows build has compiled in, which a build from the system's
// packages carries as shared modules of its extension folder.  They are
// loaded ahead of the other extensions, in this order, since those build
// on them (mysqli and pdo_mysql on mysqlnd, the pdo drivers on pdo, dom and
// simplexml on xml): loaded after them, the others fail to load.
constexpr const char* kLoadFirst[] = {
    "mysqlnd", "pdo", "xml", "calendar", "ctype", "dom", "iconv", "phar", "simplexml", "tokenizer", "xmlreader", "xmlwriter",
};

// A saved script is served at the next request: opcache looks at its time
// stamp every time instead of every two seconds.  Windows keeps PHP's
// defaults.
IniSettings DevelopmentSettings() {
  if (platform::self::IsWindows()) return {};
  return {{"opcache.validate_timestamps", "1"}, {"opcache.revalidate_freq", "0"}};
}

bool IsZendExtension(const std::string& name) { return name == "opcache" || name == "xdebug"; }

RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

const RE2& SettingLine() {
  static const RE2 re(R"(^(\s*)(;?)([A-Za-z0-9_.]+)\s*=\s*(.*)$)", Latin1());
  return re;
}

const RE2& ExtensionLine() {
  static const RE2 re(R"re(^\s*(;?)\s*(zend_extension|extension)\s*=\s*"?([^";\s]+)"?\s*(;.*)?$)re", Latin1());
  return re;
}

std::string Quoted(const std::string& p) { return "\"" + lexpath::ToSlash(p) + "\""; }

void InsertBeforeTrailing(std::vector<std::string>& lines, std::string line) {
  if (!lines.empty() && lines.back().empty()) {
    lines.insert(lines.end() - 1, std::move(line));
  } else {
    lines.push_back(std::move(line));
  }
}

void ApplySetting(std::vector<std::string>& lines, const std::string& key, const std::string& value) {
  long first_commented = -1, first_active = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string semi, k;
    if (!RE2::FullMatch(lines[i], SettingLine(), nullptr, &semi, &k, nullptr)) continue;
    if (!text::EqualFoldASCII(k, key)) continue;
    if (!semi.empty()) {
      if (first_commented < 0) first_commented = static_cast<long>(i);
    } else if (first_active < 0) {
      first_active = static_cast<long>(i);
    } else {
      lines[i] = ";" + lines[i];
    }
  }
  std::string line = key + " = " + value;
  if (first_active >= 0) {
    lines[first_active] = line;
  } else if (first_commented >= 0) {
    lines[first_commented] = line;
  } else {
    InsertBeforeTrailing(lines, line);
  }
}

void EnableExtension(std::vector<std::string>& lines, const std::string& name) {
  const std::string directive = IsZendExtension(name) ? "zend_extension" : "extension";
  const std::string line = directive + "=" + name;
  long last_ext = -1;
  bool enabled = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string semi, word, value;
    if (!RE2::FullMatch(lines[i], ExtensionLine(), &semi, &word, &value, nullptr)) continue;
    if (!semi.empty() && !text::StartsWith(text::TrimSpace(lines[i]), ";" + word)) continue;
    last_ext = static_cast<long>(i);
    if (normExt(value) != name) continue;
    if (!enabled) {
      lines[i] = line;
      enabled = true;
    } else if (semi.empty()) {
      size_t start = lines[i].find_first_not_of(" \t");
      lines[i] = ";" + (start == std::string::npos ? std::string() : lines[i].substr(start));
    }
  }
  if (enabled) return;
  if (last_ext >= 0) {
    lines.insert(lines.begin() + last_ext + 1, line);
  } else {
    InsertBeforeTrailing(lines, line);
  }
}

// Each name not active yet gets its line, in the given order, as a block
// before the first extension line (active or commented).
void EnableFirst(std::vector<std::string>& lines, const std::vector<std::string>& names) {
  std::vector<std::string> block;
  long first_ext = -1;
  std::set<std::string> active;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string semi, word, value;
    if (!RE2::FullMatch(lines[i], ExtensionLine(), &semi, &word, &value, nullptr)) continue;
    if (!semi.empty() && !text::StartsWith(text::TrimSpace(lines[i]), ";" + word)) continue;
    if (first_ext < 0) first_ext = static_cast<long>(i);
    if (semi.empty()) active.insert(normExt(value));
  }
  for (const auto& name : names)
    if (!active.count(name)) block.push_back((IsZendExtension(name) ? "zend_extension=" : "extension=") + name);
  if (first_ext >= 0) {
    lines.insert(lines.begin() + first_ext, block.begin(), block.end());
  } else {
    for (auto& line : block) InsertBeforeTrailing(lines, std::move(line));
  }
}

// Each name not active yet gets its line, in the given order, after the
// last extension line (active or commented).
void EnableLast(std::vector<std::string>& lines, const std::vector<std::string>& names) {
  long last_ext = -1;
  std::set<std::string> active;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string semi, word, value;
    if (!RE2::FullMatch(lines[i], ExtensionLine(), &semi, &word, &value, nullptr)) continue;
    if (!semi.empty() && !text::StartsWith(text::TrimSpace(lines[i]), ";" + word)) continue;
    last_ext = static_cast<long>(i);
    if (semi.empty()) active.insert(normExt(value));
  }
  for (const auto& name : names) {
    if (active.count(name)) continue;
    std::string line = (IsZendExtension(name) ? "zend_extension=" : "extension=") + name;
    if (last_ext >= 0) {
      lines.insert(lines.begin() + ++last_ext, std::move(line));
    } else {
      InsertBeforeTrailing(lines, std::move(line));
    }
    active.insert(name);
  }
}

// What a new php.ini enables of the extensions whose modules are present:
// the default set and opcache; the modules loaded first, in their order;
// where the distribution's packages are the source, every module they
// installed, those of a lower priority than the default first and those of
// a higher one last, in their order.
struct Provisioned {
  std::set<std::string> enable;
  std::vector<std::string> first;
  std::vector<std::string> last;
};

Provisioned ProvisionedExts(const std::string& minor) {
  const std::set<std::string> available = availableExts(minor);
  Provisioned p;
  for (const char* name : kDefaultExtensions)
    if (available.count(name)) p.enable.insert(name);
  if (available.count("opcache")) p.enable.insert("opcache");
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& m : distributionModules(minor)) {
    // A Zend extension loads apart from the others: its place does not matter.
    if (IsZendExtension(m.name) || m.priority == debian::Module::kDefaultPriority) {
      p.enable.insert(m.name);
    } else if (m.priority < debian::Module::kDefaultPriority) {
      p.first.push_back(m.name);
    } else {
      p.last.push_back(m.name);
    }
  }
  for (const char* name : kLoadFirst)
    if (available.count(name) && !listed(p.first, name)) p.first.push_back(name);
  for (const auto& name : p.first) p.enable.erase(name);
  return p;
}

// Whether a line sets key (not commented out).
bool HasActiveSetting(const std::vector<std::string>& lines, const std::string& key) {
  for (const auto& line : lines) {
    std::string semi, k;
    if (RE2::FullMatch(line, SettingLine(), nullptr, &semi, &k, nullptr) && semi.empty() &&
        text::EqualFoldASCII(k, key))
      return true;
  }
  return false;
}

// The lines of a php.ini text, carriage returns before line feeds dropped,
// and whether there were any.
std::vector<std::string> IniLines(const std::string& text_in, bool* crlf) {
  *crlf = text_in.find("\r\n") != std::string::npos;
  std::string text;
  text.reserve(text_in.size());
  for (size_t i = 0; i < text_in.size(); ++i) {
    if (text_in[i] == '\r' && i + 1 < text_in.size() && text_in[i + 1] == '\n') continue;
    text += text_in[i];
  }
  return text::Split(text, '\n');
}

// The extensions a line names, active or commented out in any way.
std::set<std::string> MentionedExts(const std::string& text) {
  std::set<std::string> out;
  for (const auto& line : text::Split(text, '\n')) {
    std::string value;
    if (RE2::FullMatch(line, ExtensionLine(), nullptr, nullptr, &value, nullptr)) out.insert(normExt(value));
  }
  return out;
}

}  // namespace

std::string extDir(const std::string& minor) { return lexpath::Join({paths::Current().PHPDir(minor), "ext"}); }

std::string normExt(const std::string& in) {
  std::string s = lexpath::ToSlash(text::ToLowerASCII(text::TrimSpace(in)));
  size_t slash = s.rfind('/');
  if (slash != std::string::npos) s = s.substr(slash + 1);
  if (text::EndsWith(s, ".dll")) s.resize(s.size() - 4);
  if (text::EndsWith(s, ".so")) s.resize(s.size() - 3);
  if (text::StartsWith(s, "php_")) s = s.substr(4);
  return s;
}

std::set<std::string> availableExts(const std::string& minor) {
  std::set<std::string> out;
  auto entries = platform::fs::ReadDir(extDir(minor));
  if (!entries.ok()) return out;
  for (const auto& e : *entries) {
    if (e.is_dir) continue;
    std::string name = text::ToLowerASCII(e.name);
    // PHP's own test extensions.
    if (name == "php_zend_test.dll" || name == "php_dl_test.dll") continue;
    if (text::StartsWith(name, "php_") && text::EndsWith(name, ".dll")) {
      out.insert(name.substr(4, name.size() - 8));
    } else if (text::EndsWith(name, ".so")) {
      out.insert(name.substr(0, name.size() - 3));
    }
  }
  return out;
}

std::string extensionLineValue(const std::string& line) {
  std::string semi, value;
  if (!RE2::FullMatch(line, ExtensionLine(), &semi, nullptr, &value, nullptr) || !semi.empty()) return "";
  return value;
}

std::vector<debian::Module> distributionModules(const std::string& minor) {
  std::vector<debian::Module> out;
  const std::string dir = Facility<Env>::Get().ModulesDir(minor);
  if (dir.empty()) return out;
  auto entries = platform::fs::ReadDir(dir);
  if (!entries.ok()) return out;
  const std::set<std::string> available = availableExts(minor);
  std::set<std::string> seen;
  for (const auto& e : *entries) {
    if (e.is_dir || !text::EndsWith(e.name, ".ini")) continue;
    auto text = platform::fs::ReadSettingsFile(lexpath::Join({dir, e.name}));
    if (!text.ok()) continue;
    auto module = debian::ParseModuleFile(*text);
    // A removed package leaves its file behind until it is purged.
    if (!module || !available.count(module->name) || !seen.insert(module->name).second) continue;
    out.push_back(std::move(*module));
  }
  std::sort(out.begin(), out.end(), [](const debian::Module& a, const debian::Module& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.name < b.name;
  });
  return out;
}

std::string EditIni(const std::string& text_in, const IniSettings& settings, const std::set<std::string>& extensions,
                    const std::vector<std::string>& load_first, const std::vector<std::string>& load_last) {
  bool crlf = false;
  std::vector<std::string> lines = IniLines(text_in, &crlf);
  for (const auto& [key, value] : settings) ApplySetting(lines, key, value);
  for (const auto& name : extensions) EnableExtension(lines, name);
  if (!load_first.empty()) EnableFirst(lines, load_first);
  if (!load_last.empty()) EnableLast(lines, load_last);
  return text::Join(lines, crlf ? "\r\n" : "\n");
}

std::string ErrorLogPath(const std::string& minor) {
  return paths::Current().LogFile("php-" + minor + "-error.log");
}

Error EnsureIni(const std::string& minor) {
  const std::string ini = IniPath(minor);
  if (platform::fs::Exists(ini)) return Error();
  const std::string dir = paths::Current().PHPDir(minor);
  std::string base = "[PHP]\n";
  for (const char* name : {"php.ini-development", "php.ini-production"}) {
    auto text = platform::fs::ReadSettingsFile(lexpath::Join({dir, name}));
    if (text.ok()) {
      base = std::move(text).value();
      break;
    }
  }
  IniSettings settings = {
      {"memory_limit", "512M"},
      {"upload_max_filesize", "128M"},
      {"post_max_size", "128M"},
      {"max_execution_time", "120"},
      {"date.timezone", "UTC"},
      {"extension_dir", Quoted(extDir(minor))},
      {"error_log", Quoted(ErrorLogPath(minor))},
  };
  const std::string cacert = lexpath::Join({paths::Current().PHPRoot(), "cacert.pem"});
  if (platform::fs::Exists(cacert)) {
    settings.emplace_back("curl.cainfo", Quoted(cacert));
    settings.emplace_back("openssl.cafile", Quoted(cacert));
  }
  for (auto& setting : DevelopmentSettings()) settings.push_back(std::move(setting));
  Provisioned exts = ProvisionedExts(minor);
  if (Error err = platform::fs::WriteInPlace(ini, EditIni(base, settings, exts.enable, exts.first, exts.last), 0644)) {
    return Error::Wrap("php: write php.ini", err);
  }
  return Error();
}

Result<IniCompletion> CompleteIni(const std::string& minor) {
  const std::string ini = IniPath(minor);
  auto text = platform::fs::ReadSettingsFile(ini);
  if (!text.ok()) {
    if (!text.error().Is(ENOENT)) return Error::Wrap("php: read php.ini", text.error());
    if (Error err = EnsureIni(minor)) return err;
    return IniCompletion{};
  }
  // A line the user wrote or commented out about an extension is theirs:
  // only extensions php.ini does not name at all are added.
  const std::set<std::string> mentioned = MentionedExts(*text);
  auto unmentioned = [&](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names)
      if (!mentioned.count(name)) out.push_back(name);
    return out;
  };
  Provisioned exts = ProvisionedExts(minor);
  const std::vector<std::string> first = unmentioned(exts.first);
  const std::vector<std::string> last = unmentioned(exts.last);
  const std::vector<std::string> enable_list = unmentioned({exts.enable.begin(), exts.enable.end()});
  const std::set<std::string> enable(enable_list.begin(), enable_list.end());
  // So is a value the user set.
  bool crlf = false;
  const std::vector<std::string> lines = IniLines(*text, &crlf);
  IniSettings settings;
  for (auto& [key, value] : DevelopmentSettings())
    if (!HasActiveSetting(lines, key)) settings.emplace_back(key, value);

  IniCompletion added;
  if (first.empty() && enable.empty() && last.empty() && settings.empty()) return added;
  if (Error err = platform::fs::WriteInPlace(ini, EditIni(*text, settings, enable, first, last), 0644)) {
    return Error::Wrap("php: write php.ini", err);
  }
  added.extensions = first;
  added.extensions.insert(added.extensions.end(), enable.begin(), enable.end());
  added.extensions.insert(added.extensions.end(), last.begin(), last.end());
  for (const auto& [key, value] : settings) added.settings.push_back(key + " = " + value);
  return added;
}

Result<bool> SetMySQLDefaults(const std::string& minor, const MySQLDefaults& defaults) {
  const std::string ini = IniPath(minor);
  auto text = platform::fs::ReadSettingsFile(ini);
  if (!text.ok()) {
    if (text.error().Is(ENOENT)) return false;
    return Error::Wrap("php: read php.ini", text.error());
  }
  const bool old_mysql = availableExts(minor).count("mysql") > 0;
  const std::string port = std::to_string(defaults.port);
  IniSettings settings = {{"mysqli.default_port", port}};
  if (old_mysql) settings.emplace_back("mysql.default_port", port);
  if (!defaults.socket.empty()) {
    const std::string socket = Quoted(defaults.socket);
    settings.emplace_back("mysqli.default_socket", socket);
    settings.emplace_back("pdo_mysql.default_socket", socket);
    if (old_mysql) settings.emplace_back("mysql.default_socket", socket);
  }
  const std::string edited = EditIni(*text, settings, {});
  if (edited == *text) return false;
  if (Error err = platform::fs::WriteInPlace(ini, edited, 0644)) return Error::Wrap("php: write php.ini", err);
  return true;
}

}  // namespace varnok::php
