// The home's MySQL programs, taken from Debian's MariaDB packages.  mysqld
// is a copy (the supervision recognises a server by the path of the file it
// runs); the client programs are links.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testkit/test_home.h"
#include "testkit/testkit.h"

namespace varnok::testkit {
namespace {

void CopyExecutable(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("open " + from + ": " + std::strerror(errno));
  ::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) {
    ::close(in);
    throw std::runtime_error("create " + to + ": " + std::strerror(errno));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
      ::close(in);
      ::close(out);
      throw std::runtime_error("copy " + from + " to " + to + " failed");
    }
  }
  ::close(in);
  if (::close(out) != 0) throw std::runtime_error("close " + to + ": " + std::strerror(errno));
}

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
  CopyExecutable("/usr/sbin/mariadbd", bin + "/mysqld");
  Link("/usr/bin/mariadb", bin + "/mysql");
  Link("/usr/bin/mariadb-dump", bin + "/mysqldump");
  Link("/usr/bin/mariadb-admin", bin + "/mysqladmin");
  Link("/usr/bin/mariadb-install-db", bin + "/mariadb-install-db");
}

}  // namespace varnok::testkit
