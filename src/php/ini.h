#pragma once
// php.ini of an installed version: written once from the build's template
// with the system's settings and extensions, then left to the user.  The
// editing is line-based and keeps comments, sections, order and the
// template's line ends.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace varnok::php {

// Settings in the order they are applied.
using IniSettings = std::vector<std::pair<std::string, std::string>>;

// Writes php.ini for the installed minor when it has none.
Error EnsureIni(const std::string& minor);

// text with each setting set (an active line replaced, else a commented
// one, else a line added before the final line end; later active
// duplicates commented out) and each extension enabled, in ascending order.
std::string EditIni(const std::string& text, const IniSettings& settings, const std::set<std::string>& extensions);

// The version's extension folder.
std::string extDir(const std::string& minor);
// The extension names whose files lie in the extension folder: php_<name>.dll
// as in the Windows builds, <name>.so as on POSIX.
std::set<std::string> availableExts(const std::string& minor);
// The extension name of a file name, path or directive value.
std::string normExt(const std::string& text);

}  // namespace varnok::php
