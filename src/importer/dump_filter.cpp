#include "importer/dump_filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace varnok::importer {
namespace {

// A backquoted identifier: `name`, a doubled backquote standing for one.
#define BACKQUOTED "`(?:[^`]|``)*`"

RE2::Options Latin1() {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingLatin1);
  opt.set_case_sensitive(true);
  opt.set_log_errors(false);
  return opt;
}

// A rewrite: a literal that every match contains (lines without it skip
// the pattern, which keeps ordinary DDL lines cheap) and the pattern.
struct Rule {
  Rule(std::string_view must_contain, const char* pattern)
      : needle(must_contain), re(pattern, Latin1()) {}
  std::string_view needle;
  RE2 re;
};

struct Patterns {
  RE2 versioned_comment{R"(^/\*!1\d{5}\s.*\*/;?\s*$)", Latin1()};
  Rule utf8mb4_uca{"utf8mb4_uca1400", R"(\butf8mb4_uca1400(?:_nopad)?_(ai_ci|as_ci|as_cs|ai_cs)\b)"};
  Rule utf8mb3_uca{"utf8mb3_uca1400", R"(\butf8mb3_uca1400(?:_nopad)?_\w+\b)"};
  Rule bare_uca{"uca1400", R"(\buca1400(?:_nopad)?_(ai_ci|as_ci|as_cs|ai_cs)\b)"};
  Rule nopad_ci{"_nopad_ci", R"(\b(utf8mb4|utf8mb3|utf8|latin1)_(unicode|general)_nopad_ci\b)"};
  Rule nopad_bin{"_nopad_bin", R"(\b(utf8mb4|utf8mb3|utf8|latin1)_nopad_bin\b)"};
  Rule page_checksum{"PAGE_CHECKSUM=", R"(\s+PAGE_CHECKSUM=\d)"};
  Rule transactional{"TRANSACTIONAL=", R"(\s+TRANSACTIONAL=\d)"};
  Rule row_format_page{"ROW_FORMAT=PAGE", R"(\s+ROW_FORMAT=PAGE\b)"};
  Rule aria{"ENGINE=Aria", R"(\bENGINE=Aria\b)"};
  Rule named_check{"CONSTRAINT `", "CONSTRAINT " BACKQUOTED R"( CHECK \()"};
  Rule definer{"DEFINER=`", "DEFINER=" BACKQUOTED "@" BACKQUOTED};
  // MySQL 8's collations: utf8mb4_[<language>_]0900_<weights>.
  Rule mysql_0900{"_0900_", R"(\butf8mb4_(?:([a-z]{2}(?:_[a-z]{2,4})?)_)?0900_(ai_ci|as_ci|as_cs|as_cs_ks|bin)\b)"};
};

const Patterns& P() {
  static const Patterns* patterns = new Patterns();
  return *patterns;
}

// MariaDB's uca1400 suffixes and the MySQL collation each one becomes; an
// accent-insensitive, case-sensitive collation has no MySQL counterpart and
// becomes the accent- and case-sensitive one.
std::string_view MySQLCollationFor(std::string_view suffix) {
  if (suffix == "ai_ci") return "utf8mb4_0900_ai_ci";
  if (suffix == "as_ci") return "utf8mb4_0900_as_ci";
  return "utf8mb4_0900_as_cs";  // as_cs, ai_cs
}

// MySQL's language codes and MariaDB's names for the same tailoring; a
// language MariaDB has no uca1400 tailoring for sorts by the root order.
std::string_view MariaDBLanguage(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
      {"cs", "czech"},     {"da", "danish"},     {"de_pb", "german2"},    {"eo", "esperanto"},
      {"es", "spanish"},   {"es_trad", "spanish2"}, {"et", "estonian"},  {"hr", "croatian"},
      {"hu", "hungarian"}, {"is", "icelandic"},  {"la", "roman"},         {"lt", "lithuanian"},
      {"lv", "latvian"},   {"pl", "polish"},     {"ro", "romanian"},      {"sk", "slovak"},
      {"sl", "slovenian"}, {"sv", "swedish"},    {"tr", "turkish"},       {"vi", "vietnamese"},
  };
  for (const auto& [mysql, mariadb] : kLanguages) {
    if (mysql == code) return mariadb;
  }
  return {};
}

// A MySQL 0900 collation as MariaDB names it: the 0900 collations are
// NO PAD, and so are these; kana sensitivity has no MariaDB counterpart.
void AppendMariaDBCollation(std::string_view language, std::string_view weights, std::string& out) {
  if (weights == "bin") {
    out.append("utf8mb4_nopad_bin");
    return;
  }
  out.append("utf8mb4_uca1400_");
  std::string_view name = MariaDBLanguage(language);
  if (!name.empty()) {
    out.append(name);
    out.append("_");
  }
  out.append("nopad_");
  out.append(weights == "as_cs_ks" ? std::string_view("as_cs") : weights);
}

std::string_view CharsetRename(std::string_view charset) {
  return charset == "utf8" ? std::string_view("utf8mb3") : charset;
}

std::string_view View(const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); }

// Replaces every non-overlapping match of re in text, leftmost first; repl
// appends the replacement for one match (groups[0] is the whole match).
template <typename Repl>
void ReplaceAll(std::string& text, const RE2& re, Repl repl) {
  re2::StringPiece whole(text);
  re2::StringPiece groups[3];
  int ngroups = std::min(re.NumberOfCapturingGroups() + 1, 3);
  std::string out;
  size_t pos = 0, copied = 0;
  bool any = false;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups, ngroups)) {
    size_t begin = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = begin + groups[0].size();
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, copied, begin - copied);
    repl(groups, out);
    copied = end;
    // An empty match must not be found again at the same place.
    pos = end > begin ? end : end + 1;
  }
  if (!any) return;
  if (copied < text.size()) out.append(text, copied, std::string::npos);
  text.swap(out);
}

void ReplaceWith(std::string& text, const RE2& re, std::string_view replacement) {
  ReplaceAll(text, re, [&](const re2::StringPiece*, std::string& out) { out.append(replacement); });
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool StartsInsert(std::string_view line) {
  return StartsWith(line, "INSERT ") || StartsWith(line, "REPLACE ");
}

enum class Action { kKeep, kRewritten, kDrop };

// Decides what happens to one line: kKeep writes it as it is, kRewritten
// writes out, kDrop writes nothing.  out is scratch space reused between
// lines.
Action Filter(std::string_view line, bool mariadb, Target target, std::string& out) {
  if (StartsInsert(line)) return Action::kKeep;
  const Patterns& p = P();
  bool copied = false;
  auto current = [&]() { return copied ? std::string_view(out) : line; };
  auto apply = [&](const Rule& rule, auto&& rewrite) {
    if (current().find(rule.needle) == std::string_view::npos) return;
    if (!copied) {
      out.assign(line.data(), line.size());
      copied = true;
    }
    rewrite(rule.re);
  };

  if (target == Target::kMariaDB) {
    apply(p.mysql_0900, [&](const RE2& re) {
      ReplaceAll(out, re, [](const re2::StringPiece* g, std::string& o) {
        AppendMariaDBCollation(View(g[1]), View(g[2]), o);
      });
    });
  } else if (mariadb) {
    if (StartsWith(line, "/*M!")) return Action::kDrop;
    if (StartsWith(line, "/*!1")) {
      std::string_view body = line;
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
      if (RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), p.versioned_comment)) {
        return Action::kDrop;
      }
    }
    auto to_mysql_collation = [&](const RE2& re) {
      ReplaceAll(out, re, [](const re2::StringPiece* g, std::string& o) {
        o.append(MySQLCollationFor(View(g[1])));
      });
    };
    apply(p.utf8mb4_uca, to_mysql_collation);
    apply(p.utf8mb3_uca, [&](const RE2& re) { ReplaceWith(out, re, "utf8mb3_general_ci"); });
    apply(p.bare_uca, to_mysql_collation);
    apply(p.nopad_ci, [&](const RE2& re) {
      ReplaceAll(out, re, [](const re2::StringPiece* g, std::string& o) {
        o.append(CharsetRename(View(g[1])));
        o.append("_");
        o.append(View(g[2]));
        o.append("_ci");
      });
    });
    apply(p.nopad_bin, [&](const RE2& re) {
      ReplaceAll(out, re, [](const re2::StringPiece* g, std::string& o) {
        o.append(View(g[1]));
        o.append("_bin");
      });
    });
    auto remove = [&](const RE2& re) { ReplaceWith(out, re, ""); };
    apply(p.page_checksum, remove);
    apply(p.transactional, remove);
    apply(p.row_format_page, remove);
    apply(p.aria, [&](const RE2& re) { ReplaceWith(out, re, "ENGINE=InnoDB"); });
    apply(p.named_check, [&](const RE2& re) { ReplaceWith(out, re, "CHECK ("); });
  }
  apply(p.definer, [&](const RE2& re) { ReplaceWith(out, re, "DEFINER=CURRENT_USER"); });
  return copied ? Action::kRewritten : Action::kKeep;
}

// The output side: collects small writes into one buffer and passes large
// ones straight through.  The first error sticks.
class OutBuffer {
 public:
  OutBuffer(io::Writer& out, size_t size) : out_(out), buf_(new char[size]), size_(size) {}

  Error Write(std::string_view data) {
    if (err_) return err_;
    if (data.size() > size_ - used_) {
      if (Error e = Flush()) return e;
      if (data.size() >= size_) return err_ = out_.Write(data.data(), data.size());
    }
    std::memcpy(buf_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return Error();
  }

  Error Flush() {
    if (err_ || used_ == 0) return err_;
    err_ = out_.Write(buf_.get(), used_);
    used_ = 0;
    return err_;
  }

 private:
  io::Writer& out_;
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t used_ = 0;
  Error err_;
};

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a multi-row INSERT goes on: MariaDB's dump tool writes
// "INSERT INTO `t` VALUES" on a line of its own and then one row per line,
// the last one ending with ";".  Those row lines hold table data and pass
// unchanged like the INSERT line itself; a row holding, say, a definer
// clause in a text column must not be rewritten.
class LineSink {
 public:
  LineSink(io::Writer& out, size_t size, bool mariadb, Target target)
      : out_(out, size), mariadb_(mariadb), target_(target) {}

  // A whole line of at most the buffer's size.
  Error Line(std::string_view line) {
    if (in_rows_ || StartsInsert(line)) {
      in_rows_ = !EndsStatement(line);
      return out_.Write(line);
    }
    switch (Filter(line, mariadb_, target_, scratch_)) {
      case Action::kKeep:
        return out_.Write(line);
      case Action::kRewritten:
        return out_.Write(scratch_);
      case Action::kDrop:
        break;
    }
    return Error();
  }

  // A piece of a line longer than the buffer, which passes unchanged;
  // ends_line is set on its last piece.
  Error LongPiece(std::string_view piece, bool ends_line) {
    if (long_head_.size() < 8) long_head_.append(piece.substr(0, 8 - long_head_.size()));
    for (size_t i = piece.size(); i > 0; --i) {
      if (!IsLineSpace(piece[i - 1])) {
        long_last_ = piece[i - 1];
        break;
      }
    }
    if (ends_line) {
      if (in_rows_ || StartsInsert(long_head_)) in_rows_ = long_last_ != ';';
      long_head_.clear();
      long_last_ = 0;
    }
    return out_.Write(piece);
  }

  Error Flush() { return out_.Flush(); }

 private:
  static bool EndsStatement(std::string_view line) {
    while (!line.empty() && IsLineSpace(line.back())) line.remove_suffix(1);
    return !line.empty() && line.back() == ';';
  }

  OutBuffer out_;
  bool mariadb_;
  Target target_;
  std::string scratch_;
  bool in_rows_ = false;
  std::string long_head_;  // the first bytes of the current long line
  char long_last_ = 0;     // its last byte other than white space so far
};

}  // namespace

FilteredLine FilterLine(std::string_view line, bool mariadb, Target target) {
  std::string out;
  switch (Filter(line, mariadb, target, out)) {
    case Action::kKeep:
      return {std::string(line), true};
    case Action::kRewritten:
      return {std::move(out), true};
    case Action::kDrop:
      break;
  }
  return {std::string(), false};
}

std::string MapCollation(std::string_view collation, Target target) {
  return FilterLine(collation, true, target).text;
}

Error FilterDump(io::Reader& in, io::Writer& out, bool mariadb, Target target) {
  return FilterDumpWithBuffer(in, out, mariadb, kDumpBufferSize, target);
}

Error FilterDumpWithBuffer(io::Reader& in, io::Writer& out, bool mariadb, size_t size, Target target) {
  size = std::max<size_t>(size, 1);
  // One byte beyond the buffer lets a full buffer without a line feed tell
  // a last line of exactly `size` bytes (filtered) from a longer line.
  std::unique_ptr<char[]> holder(new char[size + 1]);
  char* buf = holder.get();
  LineSink sink(out, size, mariadb, target);

  // buf[start, end) is not yet passed on; buf[start, scanned) holds no line
  // feed.  in_long: the bytes at start continue a line longer than the
  // buffer.
  size_t start = 0, end = 0, scanned = 0;
  bool in_long = false;
  for (;;) {
    while (scanned < end) {
      const void* nl = std::memchr(buf + scanned, '\n', end - scanned);
      if (nl == nullptr) {
        scanned = end;
        break;
      }
      size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
      std::string_view line(buf + start, stop - start);
      Error e = in_long ? sink.LongPiece(line, true) : sink.Line(line);
      if (e) return e;
      in_long = false;
      start = scanned = stop;
    }
    if (in_long && start < end) {
      if (Error e = sink.LongPiece(std::string_view(buf + start, end - start), false)) return e;
      start = scanned = end;
    }
    if (start == end) start = end = scanned = 0;

    if (end - start == size) {
      // A full buffer without a line feed: only the end of the input right
      // here keeps it a line that fits.
      Result<size_t> probe = in.Read(buf + end, 1);
      if (!probe.ok()) return probe.error();
      if (*probe == 0) break;
      end += *probe;
      bool ends_line = buf[end - 1] == '\n';
      if (Error e = sink.LongPiece(std::string_view(buf, end), ends_line)) return e;
      in_long = !ends_line;
      start = end = scanned = 0;
      continue;
    }
    if (start > 0 && (end == size || size - end < size / 2)) {
      std::memmove(buf, buf + start, end - start);
      end -= start;
      scanned -= start;
      start = 0;
    }
    Result<size_t> got = in.Read(buf + end, size - end);
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    end += *got;
  }
  // The end of the input: what is left is a last line without a line feed.
  if (start < end) {
    std::string_view rest(buf + start, end - start);
    if (Error e = in_long ? sink.LongPiece(rest, true) : sink.Line(rest)) return e;
  }
  return sink.Flush();
}

}  // namespace varnok::importer
