#pragma once
// Version texts: the numeric comparison the whole system uses, minor
// versions, and end of life.  Pure functions, thread-safe.

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::php {

// One or two digits, a dot, one or two digits ("8.3").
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
