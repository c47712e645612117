#pragma once
// The php package's own building blocks, shared by its files and the
// tests.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "php/releases.h"

namespace varnok::php {

// The version's extension folder.
std::string extDir(const std::string& minor);
// The extension names whose files lie in the extension folder: php_<name>.dll
// as in the Windows builds, <name>.so as on POSIX.
std::set<std::string> availableExts(const std::string& minor);
// The extension name of a file name, path or directive value.
std::string normExt(const std::string& text);

// The full version of an installed minor (its marker, else its php asked).
std::string fullVersion(const std::string& minor);
std::string queryVersion(const std::string& php_path);
bool cachedOK(const std::string& archive, const std::string& sha256);

// The archive address of a current build's address, or "" when there is
// none to try (already archived, or another host).
std::string archiveURL(const std::string& url);

Result<std::vector<Release>> parseReleases(const std::string& data);
std::vector<Release> mergeArchived(std::vector<Release> list);
int64_t parseSize(const std::string& text);

// The numbers of a version text: a leading "v" dropped, each part's leading
// digits (none read as 0), stopping after the first part with anything
// else in it.
std::vector<int64_t> splitVersion(const std::string& v);

}  // namespace varnok::php
