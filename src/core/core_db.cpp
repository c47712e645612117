// The databases of the home's MySQL server, reached as root through the
// MySQL manager while the server runs.

#include "core/core.h"
#include "core/internal.h"
#include "importer/dump_filter.h"
#include "mysql/databases.h"
#include "mysql/server.h"

namespace varnok::core {
namespace {

struct MySQLConn {
  int64_t port = 0;
  std::string password;
};

Result<MySQLConn> mysqlConn() {
  auto c = cfg();
  if (!c.ok()) return c.error();
  if (!serviceState("mysql").running) return Error::New("MySQL is not running");
  return MySQLConn{c->Ports.MySQL, c->MySQL.RootPassword};
}

}  // namespace

Result<MySQLConnection> Core::MySQLClient() {
  auto c = cfg();
  if (!c.ok()) return c.error();
  MySQLConnection conn;
  conn.Port = mysql::ServerPort(c->Ports.MySQL);
  conn.Socket = mysql::SocketPath();
  conn.HasPassword = !c->MySQL.RootPassword.empty();
  return conn;
}

Result<std::vector<api::Database>> Core::ListDatabases() {
  auto conn = mysqlConn();
  if (!conn.ok()) return conn.error();
  auto list = mysql::ListDatabases(conn->port, conn->password);
  if (list.error) return list.error;
  return list.databases;
}

Error Core::CreateDatabase(const std::string& name) {
  auto conn = mysqlConn();
  if (!conn.ok()) return conn.error();
  return mysql::CreateDatabase(conn->port, conn->password, name);
}

Error Core::DropDatabase(const std::string& name) {
  auto conn = mysqlConn();
  if (!conn.ok()) return conn.error();
  return mysql::DropDatabase(conn->port, conn->password, name);
}

Error Core::ImportSQL(const std::string& database, const std::string& file) {
  auto conn = mysqlConn();
  if (!conn.ok()) return conn.error();
  // A dump made by MySQL 8 names collations MariaDB lacks; the import's
  // filter maps them, as it does for databases copied from other stacks.
  mysql::SQLFilter filter;
  if (mysql::ServerFlavour() == mysql::Flavour::kMariaDB) {
    filter = [](io::Reader& in, io::Writer& out) {
      return importer::FilterDump(in, out, /*mariadb=*/false, importer::Target::kMariaDB);
    };
  }
  return mysql::Import(conn->port, conn->password, database, file, filter);
}

Error Core::ExportDatabase(const std::string& database, const std::string& file) {
  auto conn = mysqlConn();
  if (!conn.ok()) return conn.error();
  return mysql::Export(conn->port, conn->password, database, file);
}

}  // namespace varnok::core
