#pragma once
// The dump filter: rewrites an SQL dump line by line so that the home's
// server loads it.  For a MySQL target, in MariaDB mode it drops MariaDB-only comment lines, maps MariaDB
// collations to MySQL ones, removes Aria table options, turns Aria tables
// into InnoDB tables and drops the names of CHECK constraints; in every mode
// it replaces the definer of views, routines, triggers and events by
// CURRENT_USER.  For a MariaDB target nothing of MariaDB's is rewritten
// (MariaDB knows its own collations, comments, Aria and named checks); the
// collations that only MySQL 8 has (utf8mb4_0900_ai_ci and its language
// variants) become MariaDB's equivalents, and definers become CURRENT_USER
// as for MySQL.  INSERT and REPLACE lines pass untouched, and so do the row
// lines that follow an INSERT line which does not end its statement (the
// one-row-per-line layout of MariaDB's dump tool), up to and including the
// line ending with ";": they hold table data.
//
// Patterns are RE2 in Latin-1 mode: every byte is one character, so bytes
// pass through unchanged and text that is not valid UTF-8 cannot fail.
// Everything here is thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace varnok::importer {

// Lines of up to this many bytes, line feed included, are filtered; longer
// lines pass unchanged, in pieces, so memory stays at two such buffers
// whatever the dump holds.
inline constexpr size_t kDumpBufferSize = 1048576;

// The server that loads the filtered dump.
enum class Target { kMySQL, kMariaDB };

struct FilteredLine {
  std::string text;   // the line to write; empty when dropped
  bool write = true;  // false when the line is dropped
};

// One line (with or without its line feed) as it should be written.  It
// knows nothing of the lines around it: the row lines of a multi-line
// INSERT are recognised by FilterDump.
FilteredLine FilterLine(std::string_view line, bool mariadb, Target target = Target::kMySQL);

// A collation name as the target knows it: for MySQL a MariaDB name becomes
// MySQL's ("utf8mb4_uca1400_ai_ci" gives "utf8mb4_0900_ai_ci"), for MariaDB
// a MySQL 8 name becomes MariaDB's ("utf8mb4_0900_ai_ci" gives
// "utf8mb4_uca1400_nopad_ai_ci"); other names come back unchanged.
std::string MapCollation(std::string_view collation, Target target = Target::kMySQL);

// Streams in to out through FilterLine.  Gives the first read error, the
// first write error or the error of the final flush, unchanged; what was
// written before an error stays written.  A last line without a line feed
// is filtered like the others.
Error FilterDump(io::Reader& in, io::Writer& out, bool mariadb, Target target = Target::kMySQL);

// FilterDump with buffers of buffer_size bytes (at least 1) instead of
// kDumpBufferSize, so that tests and fuzzing reach the long-line path with
// small inputs.
Error FilterDumpWithBuffer(io::Reader& in, io::Writer& out, bool mariadb, size_t buffer_size,
                           Target target = Target::kMySQL);

}  // namespace varnok::importer
