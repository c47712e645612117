#pragma once
// The mysql package's own helpers, shared by its files and the tests.

#include <string>
#include <string_view>

#include "base/error.h"

namespace varnok::mysql {

// Whether the home's path can be written into my.ini between double quotes:
// a double quote or a line break would end the value or start a new option
// line, and (where a backslash is not a separator) a backslash would be
// turned into a slash and name another folder.
Error CheckIniHome(const std::string& home);
// A path written into my.ini: forward slashes, in double quotes.
std::string IniPathValue(const std::string& path);
// The text as a single-quoted SQL string literal (\\ \' \0 \n \r \Z escaped).
std::string SqlString(std::string_view text);

}  // namespace varnok::mysql
