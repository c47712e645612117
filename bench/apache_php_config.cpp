// Writes the generated Apache configuration for the benchmark's home and
// prints the httpd path and its start arguments, one per line.
//
//   apache_php_config <home> <http-port> <docroot> <php-cgi>

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "apache/apache.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <home> <http-port> <docroot> <php-cgi>\n", argv[0]);
    return 2;
  }
  ::setenv("VARNOK_HOME", argv[1], 1);
  using namespace varnok;
  apache::VHost site;
  site.Domain = "bench.test";
  site.Aliases = {"*.bench.test"};
  site.DocRoot = argv[3];
  site.PHPCGI = argv[4];
  if (Error err = apache::WriteConfig(std::atoi(argv[2]), 0, argv[4], {site})) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  if (Error err = apache::ConfigTest()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  std::printf("%s\n", apache::HttpdPath().c_str());
  for (const auto& arg : apache::StartArgs()) std::printf("%s\n", arg.c_str());
  return 0;
}
