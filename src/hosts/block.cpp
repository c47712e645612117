#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/lexpath.h"
#include "hosts/hosts.h"
#include "hosts/internal.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "platform/hostsfile.h"

namespace varnok::hosts {
namespace {

constexpr std::string_view kBegin = "# BEGIN VARNOK";
constexpr std::string_view kEnd = "# END VARNOK";
constexpr std::string_view kOldProductBegin = "# BEGIN ORBEK";
constexpr std::string_view kOldProductEnd = "# END ORBEK";
constexpr std::string_view kComment = "# Managed by Varnok. Do not edit this block; changes will be overwritten.";
constexpr std::string_view kHomeLine = "# Home: ";

constexpr int kWriteAttempts = 10;
constexpr std::chrono::milliseconds kWriteRetryDelay{200};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsTag(std::string_view s) {
  return s.size() == kTagDigits &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A marker line (trimmed) of our blocks: the bare one an earlier version
// wrote, one with a home's tag after a blank, or the earlier product's.
// Anything else after the marker's words makes an ordinary line.
struct Begin {
  bool old_product = false;
  std::string tag;  // "" for the bare marker
  std::string EndLine() const {
    if (old_product) return std::string(kOldProductEnd);
    return tag.empty() ? std::string(kEnd) : std::string(kEnd) + " " + tag;
  }
};

std::optional<Begin> beginMarker(std::string_view t) {
  if (t == kOldProductBegin) return Begin{true, ""};
  if (t == kBegin) return Begin{false, ""};
  if (t.size() > kBegin.size() && t.substr(0, kBegin.size()) == kBegin && t[kBegin.size()] == ' ' &&
      IsTag(t.substr(kBegin.size() + 1)))
    return Begin{false, std::string(t.substr(kBegin.size() + 1))};
  return std::nullopt;
}

bool endMarker(std::string_view t) {
  if (t == kEnd || t == kOldProductEnd) return true;
  return t.size() > kEnd.size() && t.substr(0, kEnd.size()) == kEnd && t[kEnd.size()] == ' ' &&
         IsTag(t.substr(kEnd.size() + 1));
}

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

// The names on the lines of a block: every field after the address up to
// a comment, on lines that are not comments themselves.
std::vector<std::string> namesIn(const std::vector<std::string_view>& lines) {
  std::vector<std::string> names;
  for (auto line : lines) {
    std::string_view t = text::TrimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    auto fields = Fields(t);
    for (size_t i = 1; i < fields.size(); ++i) {
      if (fields[i][0] == '#') break;
      names.emplace_back(fields[i]);
    }
  }
  return normalize(names);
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

std::string HomeTag(const std::string& block_home) {
  const std::string key = platform::fs::PathKey(block_home);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(key.data(), key.size(), md, &n, EVP_sha256(), nullptr) != 1) n = 0;
  static const char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned int i = 0; i < n && tag.size() < kTagDigits; ++i) {
    tag += kHex[md[i] >> 4];
    tag += kHex[md[i] & 15];
  }
  return tag;
}

std::string BlockHome(const std::string& home) {
  std::string abs = home;
  if (!lexpath::IsAbs(abs)) {
    if (auto cwd = platform::fs::Getwd(); cwd.ok()) abs = lexpath::AbsFrom(*cwd, abs);
  }
  abs = lexpath::Clean(abs);
  if (auto real = platform::fs::EvalSymlinks(abs); real.ok()) return lexpath::Clean(*real);
  return abs;
}

std::string Render(std::string_view existing, const BlockOwner& owner, const std::vector<std::string>& domains,
                   std::string_view eol) {
  if (existing.size() >= 3 && existing.substr(0, 3) == "\xEF\xBB\xBF") existing.remove_prefix(3);
  std::vector<std::string> lines = SplitLines(existing);
  for (auto& l : lines)
    while (!l.empty() && l.back() == '\r') l.pop_back();
  auto trimmed = [&](size_t i) { return text::TrimSpace(lines[i]); };

  // The last line of each end marker, so that a begin marker knows at once
  // whether its block is closed.
  std::map<std::string, size_t, std::less<>> last_end;
  for (size_t i = 0; i < lines.size(); ++i)
    if (endMarker(trimmed(i))) last_end[std::string(trimmed(i))] = i;

  const std::string own_tag = HomeTag(owner.home);
  // The user's lines, and the blocks in the order they stand: another
  // home's block and an untagged one verbatim; this home's (at its first
  // place, or last when it has none yet) rendered afresh.
  struct Segment {
    bool own = false;
    bool untagged = false;
    std::vector<std::string_view> lines;
  };
  std::vector<std::string_view> kept;
  std::vector<Segment> blocks;
  bool own_seen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trimmed(i);
    auto begin = beginMarker(t);
    if (!begin) {
      if (!endMarker(t)) kept.push_back(lines[i]);  // a stray end marker goes
      continue;
    }
    const std::string end = begin->EndLine();
    auto closed = last_end.find(end);
    if (closed == last_end.end() || closed->second < i) continue;  // only this line goes
    size_t j = i + 1;
    while (trimmed(j) != end) ++j;
    if (begin->old_product) {
      // dropped whole
    } else if (begin->tag == own_tag) {
      if (!own_seen) blocks.push_back(Segment{true, false, {}});
      own_seen = true;
    } else {
      Segment seg{false, begin->tag.empty(), {}};
      for (size_t k = i; k <= j; ++k) seg.lines.push_back(lines[k]);
      blocks.push_back(std::move(seg));
    }
    i = j;
  }
  while (!kept.empty() && text::TrimSpace(kept.back()).empty()) kept.pop_back();
  if (!own_seen) blocks.push_back(Segment{true, false, {}});

  // An untagged block is what an earlier version wrote for whichever home
  // applied last.  It goes only when it holds exactly what this home last
  // applied and this home has no block of its own yet: it was this home's.
  // Any other stays, since its names may be another home's.
  std::optional<std::vector<std::string>> claim;
  if (owner.last_applied && !own_seen) claim = normalize(*owner.last_applied);

  std::vector<std::string> norm = normalize(domains);
  std::string out;
  for (auto l : kept) {
    out += l;
    out += eol;
  }
  bool any = !kept.empty();
  auto separate = [&] {
    if (any) out += eol;
    any = true;
  };
  for (const auto& seg : blocks) {
    if (seg.own) {
      if (norm.empty()) continue;
      separate();
      const std::string tagged = " " + own_tag;
      out += kBegin;
      out += tagged;
      out += eol;
      out += kComment;
      out += eol;
      out += kHomeLine;
      out += text::Quote(owner.home);
      out += eol;
      for (const auto& d : norm) {
        out += "127.0.0.1 " + d;
        out += eol;
        out += "::1 " + d;
        out += eol;
      }
      out += kEnd;
      out += tagged;
      out += eol;
      continue;
    }
    if (seg.untagged && claim && namesIn(seg.lines) == *claim) continue;
    separate();
    for (auto l : seg.lines) {
      out += l;
      out += eol;
    }
  }
  return out;
}

HostsBlocks parseBlocks(std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::map<std::string, std::vector<std::string_view>> by_tag;
  std::optional<std::string> awaited;  // inside a block: its end line
  std::vector<std::string_view>* block = nullptr;
  for (const auto& line : lines) {
    std::string_view t = text::TrimSpace(line);
    if (awaited) {
      if (t == *awaited) {
        awaited.reset();
      } else {
        block->push_back(line);
      }
      continue;
    }
    auto begin = beginMarker(t);
    if (!begin || begin->old_product) continue;
    awaited = begin->EndLine();
    block = &by_tag[begin->tag];
  }
  HostsBlocks blocks;
  for (const auto& [tag, block_lines] : by_tag) {
    if (tag.empty()) {
      blocks.untagged = namesIn(block_lines);
    } else {
      blocks.by_tag[tag] = namesIn(block_lines);
    }
  }
  return blocks;
}

bool equalSets(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return normalize(a) == normalize(b);
}

Result<HomeEntries> Entries(const std::string& block_home) {
  auto file = hostsFile();
  if (!file.ok()) return Error::Wrap("hosts: read", file.error());
  auto text = readHostsFile(*file);
  if (!text.ok()) return Error::Wrap("hosts: read", text.error());
  HostsBlocks blocks = parseBlocks(*text);
  HomeEntries out;
  if (auto it = blocks.by_tag.find(HomeTag(block_home)); it != blocks.by_tag.end()) out.home = it->second;
  out.untagged = std::move(blocks.untagged);
  return out;
}

Result<std::vector<std::string>> Current(const std::string& block_home) {
  auto entries = Entries(block_home);
  if (!entries.ok()) return entries.error();
  return std::move(entries->home);
}

Result<std::vector<std::string>> Current() { return Current(BlockHome(paths::Home())); }

Result<bool> Apply(const BlockOwner& owner, const std::vector<std::string>& domains) {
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
  std::string next = Render(existing, owner, norm);
  if (next == existing) return false;
  Error last;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    last = writeHostsFile(*file, next);
    if (!last) return true;
    std::this_thread::sleep_for(kWriteRetryDelay);
  }
  return Error::Wrap("hosts: write " + *file, last);
}

}  // namespace varnok::hosts
