// Filters a dump from standard input to standard output, as the import
// does: `dumpfilter_bench [--mysql] < dump.sql > out.sql`.  MariaDB mode
// unless --mysql is given.  Used by bench/dumpfilter.sh.

#include <cstdio>
#include <cstring>

#include "importer/dump_filter.h"
#include "platform/fdstream.h"

int main(int argc, char** argv) {
  bool mariadb = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mysql") == 0) {
      mariadb = false;
    } else {
      std::fprintf(stderr, "usage: %s [--mysql] < in > out\n", argv[0]);
      return 2;
    }
  }
  namespace fdstream = varnok::platform::fdstream;
  fdstream::FdReader in(fdstream::StandardInput(), "standard input");
  fdstream::FdWriter out(fdstream::StandardOutput(), "standard output");
  if (varnok::Error err = varnok::importer::FilterDump(in, out, mariadb)) {
    std::fprintf(stderr, "error: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
