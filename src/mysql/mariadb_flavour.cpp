#include "mysql/mariadb_flavour.h"

#include "base/lexpath.h"
#include "platform/fs.h"

namespace varnok::mysql::mariadb {

bool NamesMariaDB(std::string_view version_text) {
  return version_text.find("MariaDB") != std::string_view::npos;
}

Flavour FlavourOf(std::string_view version_text) {
  return NamesMariaDB(version_text) ? Flavour::kMariaDB : Flavour::kMySQL;
}

std::string SocketPath(const std::string& run_dir) { return lexpath::Join({run_dir, "mysqld.sock"}); }

std::string InitSQL(const std::string& password_literal) {
  // In bootstrap the grant tables are not loaded; account statements need
  // them.  The other root accounts are removed from the tables directly:
  // their host names (the machine's name among them) are not known here.
  std::string sql = "FLUSH PRIVILEGES;\n";
  if (!password_literal.empty()) {
    sql += "ALTER USER 'root'@'localhost' IDENTIFIED BY " + password_literal + ";\n";
  }
  sql += "DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';\n";
  sql += "DELETE FROM mysql.proxies_priv WHERE User = 'root' AND Host <> 'localhost';\n";
  sql += "FLUSH PRIVILEGES;\n";
  return sql;
}

Result<platform::process::Command> InstallDbCommand(const std::string& install_db, const std::string& mysqld,
                                                    const std::string& staging,
                                                    const std::string& init_file,
                                                    const std::string& tmp_dir) {
  // install-db finds its SQL scripts under the installation it belongs to:
  // the folder above the one that really holds it (/usr for
  // /usr/bin/mariadb-install-db).
  auto real = platform::fs::EvalSymlinks(install_db);
  if (!real.ok()) return real.error();
  std::string basedir = lexpath::Dir(lexpath::Dir(*real));

  platform::process::Command cmd;
  cmd.argv = {install_db,
              "--no-defaults",
              "--basedir=" + basedir,
              "--datadir=" + staging,
              "--auth-root-authentication-method=normal",
              "--skip-test-db"};
  if (!init_file.empty()) cmd.argv.push_back("--extra-file=" + init_file);
  cmd.env["MYSQLD_BOOTSTRAP"] = mysqld;
  cmd.env["TMPDIR"] = tmp_dir;
  return cmd;
}

}  // namespace varnok::mysql::mariadb
