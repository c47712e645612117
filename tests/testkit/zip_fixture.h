#pragma once
// ZIP archives made at test time: any entries, or a PHP build laid out like
// the PHP-for-Windows archives whose programs run Debian's php8.2.

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::testkit {

struct ZipEntry {
  std::string name;
  std::string data;
  // Unix mode bits (type and permissions) recorded for the entry; with
  // dos set, the DOS attribute byte instead (0x10 folder, 0x01 read-only).
  uint32_t mode = 0100644;
  bool dos = false;
  bool dir = false;
  bool stored = false;  // kept uncompressed
};

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The entries of a PHP build under top (such as "php-8.2.99/"): php and
// php-cgi as executable wrappers around /usr/bin/php8.2 and
// /usr/bin/php-cgi8.2 that read the php.ini beside them and no conf.d,
// ext/ with Debian's extension files, and the php.ini-development and
// php.ini-production templates of /usr/lib/php/8.2/.
std::vector<ZipEntry> PHPBuildEntries(const std::string& top);

}  // namespace varnok::testkit
