#pragma once
// Small text helpers shared by every package: Go-style quoting (%q),
// durations ("15s", "1m0s"), RFC 3339 times and ASCII case/space handling.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnok::text {

// The text in double quotes with backslash escapes, as Go's %q writes it:
// \a \b \f \n \r \t \v \\ \", other control bytes and invalid UTF-8 as \xNN,
// unprintable runes as \uNNNN; printable UTF-8 unchanged.
std::string Quote(std::string_view s);

// The text as it may reach a terminal: printable UTF-8 and line feeds
// unchanged, every other byte or rune escaped as Quote escapes it.  For
// what another program printed, which may echo a binary file's bytes.
std::string Printable(std::string_view s);

// The text as one word of a POSIX shell command: ShellQuote always puts it
// in single quotes (a quote inside becomes '\''); ShellWord leaves a
// non-empty text of letters, digits and _@%+=:,./- as it is.
std::string ShellQuote(std::string_view s);
std::string ShellWord(std::string_view s);

// A duration the way Go prints one: "0s", "1.5s", "1m0s", "2h0m0s", "500ms".
std::string Duration(std::chrono::nanoseconds d);

// A size limit for messages: "16 MiB", "4 KiB" when it is a whole number
// of them, else "1000 bytes".
std::string ByteSize(int64_t n);

using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 with nanoseconds and trailing zeros dropped, in the local zone
// ("2026-12-17T04:45:38.123+01:00", "...Z" at offset zero).  utc forces Z.
std::string RFC3339Nano(Time t, bool utc = false);
// Parses RFC 3339 (fractional seconds optional, Z or a numeric offset).
Result<Time> ParseRFC3339(std::string_view s);

// Space as Go's strings.TrimSpace sees it in ASCII: space, \t \n \v \f \r.
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The last n lines of text joined with sep, for messages that end with what
// a program printed and for log tails.  Every carriage return is dropped
// (Windows line ends, progress output), lines end at line feeds, and the
// line feeds that end the text make no empty lines.  Empty lines inside
// are kept, unless blank is kSkipBlank: then lines holding only spaces and
// tabs are left out.
enum class Blank { kKeep, kSkipBlank };
std::string LastLines(std::string_view text, size_t n, std::string_view sep, Blank blank = Blank::kKeep);

// Number of Unicode code points in UTF-8 text (invalid bytes count one each).
size_t RuneCount(std::string_view s);

}  // namespace varnok::text
