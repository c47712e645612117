#pragma once
// The two real MariaDB servers of a test process: the home's own (root with
// a password full of characters that need escaping, on a free port) and a
// source server, XAMPP's as the import meets it (see PlantXAMPPMySQL),
// started through the importer's temporary-server start.  The source holds
// "shop" and "blog"; both are stopped when the process's tests end.

#include <string>

#include "importer/source.h"

namespace varnok::import_copy_test {

// Holds a quote, a backslash, a double quote, a hash and a blank.
extern const std::string kHomePassword;
// The source's importing account, its name and password full of the same.
extern const std::string kSourceUser;
extern const std::string kSourcePassword;

struct Servers {
  std::string root;     // the test process's folder
  std::string home;
  std::string xampp;    // the XAMPP install folder
  int home_port = 0;
  importer::Server source;  // the temporary XAMPP server, logged in as kSourceUser
};

// The process's folders, with the home set and no server started.
Servers& TheFolders();
// The home's server alone, set up on first use.
Servers& TheHome();
// Both servers, the source with its databases, set up on first use.
Servers& TheServers();

// The importer's record of the home's own server.
importer::Server Home();

// The rows of one query on a server, each row's columns joined with "|".
std::vector<std::string> Query(const importer::Server& server, const std::string& sql);

}  // namespace varnok::import_copy_test
