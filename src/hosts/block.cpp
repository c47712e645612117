#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "hosts/hosts.h"
#include "hosts/internal.h"
#include "platform/hostsfile.h"

namespace varnok::hosts {
namespace {

constexpr std::string_view kBegin = "# BEGIN VARNOK";
constexpr std::string_view kEnd = "# END VARNOK";
constexpr std::string_view kLegacyBegin = "# BEGIN ORBEK";
constexpr std::string_view kLegacyEnd = "# END ORBEK";
constexpr std::string_view kComment = "# Managed by Varnok. Do not edit this block; changes will be overwritten.";

constexpr int kWriteAttempts = 10;
constexpr std::chrono::milliseconds kWriteRetryDelay{200};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isEndMarker(std::string_view t) { return t == kEnd || t == kLegacyEnd; }

// CR LF to LF, split at LF.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  lines.push_back(std::move(cur));
  return lines;
}

// Fields of a line separated by runs of white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

Error InvalidDomain(std::string_view d) { return Error::Format("hosts: invalid domain {}", text::Quote(d)); }

}  // namespace

std::string HostsPath() { return platform::hostsfile::Path(); }

std::vector<std::string> normalize(const std::vector<std::string>& domains) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& d : domains) {
    std::string n = text::ToLowerASCII(text::TrimSpace(d));
    if (n.empty() || !seen.insert(n).second) continue;
    out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(label.front()) || !alnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; });
}

bool ValidTLD(std::string_view tld) { return validLabel(tld) && !(tld[0] >= '0' && tld[0] <= '9'); }

Error Validate(const std::vector<std::string>& domains, std::string_view tld) {
  if (!ValidTLD(tld)) return Error::Format("hosts: invalid tld {}", text::Quote(tld));
  if (domains.size() > kMaxDomains) return Error::Format("hosts: too many domains ({} > {})", domains.size(), kMaxDomains);
  std::string suffix = "." + std::string(tld);
  for (const auto& d : domains) {
    if (d.size() > kMaxDomainBytes || !text::EndsWith(d, suffix)) return InvalidDomain(d);
    auto parts = text::Split(std::string_view(d).substr(0, d.size() - suffix.size()), '.');
    if (parts.empty() || parts.size() > 2) return InvalidDomain(d);
    for (const auto& p : parts)
      if (!validLabel(p)) return InvalidDomain(d);
  }
  return Error();
}

Error validateAllowed(const std::vector<std::string>& domains) {
  if (domains.size() > kMaxDomains) return Error::Format("hosts: too many domains ({} > {})", domains.size(), kMaxDomains);
  for (const auto& d : domains) {
    auto dot = d.rfind('.');
    if (dot == std::string::npos) return InvalidDomain(d);
    std::string tld = d.substr(dot + 1);
    if (tld != "test" && tld != "localhost")
      return Error::Format("hosts: domain {}: only .test and .localhost names may be written to the hosts file",
                           text::Quote(d));
    if (Error err = Validate({d}, tld)) return err;
  }
  return Error();
}

std::string Render(std::string_view existing, const std::vector<std::string>& domains, std::string_view eol) {
  if (existing.size() >= 3 && existing.substr(0, 3) == "\xEF\xBB\xBF") existing.remove_prefix(3);
  std::vector<std::string> lines = SplitLines(existing);
  for (auto& l : lines)
    while (!l.empty() && l.back() == '\r') l.pop_back();

  // For every line, the index of the next line (after it) whose trimmed text
  // is each end marker, so a begin marker knows at once whether its block
  // is closed.
  auto trimmed = [&](size_t i) { return text::TrimSpace(lines[i]); };
  std::vector<size_t> next_end(lines.size() + 1, lines.size()), next_legacy_end(lines.size() + 1, lines.size());
  for (size_t i = lines.size(); i-- > 0;) {
    next_end[i] = trimmed(i) == kEnd ? i : next_end[i + 1];
    next_legacy_end[i] = trimmed(i) == kLegacyEnd ? i : next_legacy_end[i + 1];
  }

  std::vector<std::string_view> kept;
  std::string_view awaited;  // empty: outside a block
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trimmed(i);
    if (!awaited.empty()) {
      if (t == awaited) awaited = {};
      continue;
    }
    if (t == kBegin || t == kLegacyBegin) {
      bool current = t == kBegin;
      const auto& ends = current ? next_end : next_legacy_end;
      if (ends[i + 1] < lines.size()) awaited = current ? kEnd : kLegacyEnd;
      continue;
    }
    if (isEndMarker(t)) continue;
    kept.push_back(lines[i]);
  }
  while (!kept.empty() && text::TrimSpace(kept.back()).empty()) kept.pop_back();

  std::string out;
  for (auto l : kept) {
    out += l;
    out += eol;
  }
  std::vector<std::string> norm = normalize(domains);
  if (!norm.empty()) {
    if (!kept.empty()) out += eol;
    out += kBegin;
    out += eol;
    out += kComment;
    out += eol;
    for (const auto& d : norm) {
      out += "127.0.0.1 " + d;
      out += eol;
      out += "::1 " + d;
      out += eol;
    }
    out += kEnd;
    out += eol;
  }
  return out;
}

std::vector<std::string> parseBlock(std::string_view text) {
  std::vector<std::string> names;
  bool inside = false;
  for (const auto& line : SplitLines(text)) {
    std::string_view t = text::TrimSpace(line);
    if (t == kBegin) {
      inside = true;
    } else if (t == kEnd) {
      inside = false;
    } else if (inside && !t.empty() && t[0] != '#') {
      auto fields = Fields(t);
      for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i][0] == '#') break;
        names.emplace_back(fields[i]);
      }
    }
  }
  return normalize(names);
}

bool equalSets(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return normalize(a) == normalize(b);
}

Result<std::vector<std::string>> Current() {
  auto file = hostsFile();
  if (!file.ok()) return Error::Wrap("hosts: read", file.error());
  auto text = readHostsFile(*file);
  if (!text.ok()) return Error::Wrap("hosts: read", text.error());
  return parseBlock(*text);
}

Error Apply(const std::vector<std::string>& domains) {
  std::vector<std::string> norm = normalize(domains);
  if (Error err = validateAllowed(norm)) return err;
  auto file = hostsFile();
  if (!file.ok()) return Error::Wrap("hosts", file.error());
  auto lock = lockHostsFile(*file);
  if (!lock.ok()) return Error::Wrap("hosts: lock", lock.error());
  if (Error err = finishHostsWrite(*file)) return Error::Wrap("hosts: finish an interrupted write", err);
  std::string existing;
  auto text = readHostsFile(*file);
  if (text.ok()) {
    existing = std::move(*text);
  } else if (!text.error().Is(ENOENT)) {
    return Error::Wrap("hosts: read", text.error());
  }
  std::string next = Render(existing, norm);
  if (next == existing) return Error();
  Error last;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    last = writeHostsFile(*file, next);
    if (!last) return Error();
    std::this_thread::sleep_for(kWriteRetryDelay);
  }
  return Error::Wrap("hosts: write " + *file, last);
}

}  // namespace varnok::hosts
