// The home's MySQL programs, taken from Debian's MariaDB packages.  mysqld
// is a copy (the supervision recognises a server by the path of the file it
// runs); the client programs are links.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testkit/stack_programs.h"
#include "testkit/test_home.h"
#include "testkit/testkit.h"

namespace varnok::testkit {
namespace {

void Link(const std::string& target, const std::string& link) {
  ::unlink(link.c_str());
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("symlink " + link + ": " + std::strerror(errno));
  }
}

}  // namespace

void AddMySQL(const std::string& home) {
  const std::string bin = home + "/mysql/bin";
  MakeDirs(bin);
  PlantCopy("/usr/sbin/mariadbd", bin + "/mysqld");
  Link("/usr/bin/mariadb", bin + "/mysql");
  Link("/usr/bin/mariadb-dump", bin + "/mysqldump");
  Link("/usr/bin/mariadb-admin", bin + "/mysqladmin");
  Link("/usr/bin/mariadb-install-db", bin + "/mariadb-install-db");
}

}  // namespace varnok::testkit
