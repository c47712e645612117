#pragma once
// Version texts: the numeric comparison the whole system uses, the two
// forms of a minor version, and end of life.  Pure functions, thread-safe.
// Linked into the php launcher too, so it depends on base alone.

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::php {

// Two forms of a minor version, both digits, a dot, digits:
//  - ValidVersion: any number of ASCII digits on each side ("8.3",
//    "123.456"): what a pin file, a site's isolation and an installed
//    version folder name for the launcher;
//  - ValidMinor: one or two digits on each side ("8.3", "10.12", not
//    "123.456"): release index keys, install arguments and the folders the
//    PHP manager lists.
bool ValidVersion(const std::string& v);
bool ValidMinor(const std::string& v);
// -1, 0 or 1 as a is older than, equal to or newer than b, numerically
// part by part: 8.10 is newer than 8.9, 8.3 equals 8.3.0.
int Compare(const std::string& a, const std::string& b);
// The first two dot-separated parts ("8.3" of "8.3.14"); a text with fewer
// parts unchanged.
std::string MinorOf(const std::string& version);
// Whether the minor is older than 8.2.
bool IsEOL(const std::string& minor);

}  // namespace varnok::php
