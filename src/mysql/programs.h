#pragma once
// What the package passes to the MySQL server and its client programs, in
// one place.  Paths handed to mysqld are written with forward slashes; the
// client's option file is passed as the system gives it.  Passwords never
// appear here: they travel in option files and init files only.
//
//  mysqld            server         --defaults-file=<my.ini>
//  mysqld            version        --version
//  mysqld (MySQL)    initialisation --defaults-file, --datadir=<staging>,
//                                   --initialize-insecure, --console
//                                   [, --init-file=<sql>]
//  mariadb-install-db (MariaDB)     --no-defaults, --basedir, --datadir=<staging>,
//                                   ... (see mariadb_flavour.h)
//  mysql             import         --defaults-extra-file=<cnf>, --protocol=TCP,
//                                   <database>; the SQL file on standard input
//  mysqldump         export         --defaults-extra-file=<cnf>, --protocol=TCP,
//                                   --single-transaction, --routines, --triggers,
//                                   --events, --no-tablespaces,
//                                   --result-file=<file>, <database>

#include <string>
#include <vector>

namespace varnok::mysql::programs {

std::vector<std::string> ServerArgs(const std::string& ini);
std::vector<std::string> VersionArgs();
// init_file empty: no password to set, no --init-file.
std::vector<std::string> InitArgs(const std::string& ini, const std::string& staging,
                                  const std::string& init_file);
std::vector<std::string> ImportArgs(const std::string& option_file, const std::string& database);
std::vector<std::string> ExportArgs(const std::string& option_file, const std::string& result_file,
                                    const std::string& database);

}  // namespace varnok::mysql::programs
