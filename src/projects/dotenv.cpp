// A Laravel project's .env: the values the project gets and the line edit
// that sets them while keeping the rest of the file as it is.

#include <re2/re2.h>

#include "base/text.h"
#include "projects/internal.h"
#include "projects/projects.h"

namespace varnok::projects {
namespace {

// An assignment, active or behind a number sign: group 1 is the comment
// marker, group 2 the key.  Latin-1, so that any bytes in the file match.
const RE2& AssignmentLine() {
  static const RE2 re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return RE2(R"(^\s*(#\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*=)", o);
  }();
  return re;
}

}  // namespace

EnvPairs LaravelEnvValues(const Options& o) {
  EnvPairs pairs = {{"APP_URL", appURL(o)}};
  if (o.Database.empty()) return pairs;
  pairs.insert(pairs.end(), {
                                {"DB_CONNECTION", "mysql"},
                                {"DB_HOST", "127.0.0.1"},
                                {"DB_PORT", std::to_string(o.Port == 0 ? 3306 : o.Port)},
                                {"DB_DATABASE", o.Database},
                                {"DB_USERNAME", "root"},
                                {"DB_PASSWORD", o.Password},
                            });
  return pairs;
}

std::string quoteEnv(const std::string& value) {
  if (value.find_first_of(" \t#\"'$\\=`\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '$': out += "\\$"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string UpdateEnv(const std::string& content, const EnvPairs& pairs) {
  const bool crlf = content.find("\r\n") != std::string::npos;
  std::string text;
  text.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    text += content[i];
  }
  std::vector<std::string> lines = text::Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();

  for (const auto& [key, value] : pairs) {
    std::string line = key + "=" + quoteEnv(value);
    long active = -1, commented = -1;
    for (size_t i = 0; i < lines.size() && active < 0; ++i) {
      std::string mark, k;
      if (!RE2::PartialMatch(lines[i], AssignmentLine(), &mark, &k) || k != key) continue;
      if (mark.empty()) active = static_cast<long>(i);
      else if (commented < 0) commented = static_cast<long>(i);
    }
    if (active >= 0) lines[active] = line;
    else if (commented >= 0) lines[commented] = line;
    else lines.push_back(line);
  }
  const char* eol = crlf ? "\r\n" : "\n";
  return text::Join(lines, eol) + eol;
}

}  // namespace varnok::projects
