#pragma once
// The downloadable PHP builds, from the platform's source of builds
// (platform/syspkg.h decides which):
//  - Windows: the public release index of the PHP-for-Windows download site
//    (Settings::php_site of package download), one non-thread-safe 64-bit
//    build per minor from 7.4 on, plus three built-in releases of retired
//    minors;
//  - Debian and Ubuntu: the php<minor>-cgi packages the configured APT
//    sources offer, with the PHP version and download size of each (no
//    address or checksum: the package manager fetches and checks them).
// Nothing is cached here.

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnok::php {

// One downloadable PHP build.
struct Release {
  std::string Minor;   // "8.3"
  std::string Full;    // "8.3.14", or "" when unknown
  std::string URL;     // absolute HTTPS address of the zip; "" for a package
  std::string SHA256;  // lower-case hex, or "" when the index gives none
  int64_t Size = 0;    // bytes as the index states them, 0 when unknown
};

// The releases, newest minor first, at most one per minor.  The index is
// bounded by ctx and by 30 s of its own; the package query by a minute.
Result<std::vector<Release>> Available(const Context& ctx);

}  // namespace varnok::php
