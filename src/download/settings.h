#pragma once
// Where the system downloads from, and how.  The defaults are the real
// sites; tests point the sites at a local HTTPS server and trust its test
// certificate through ca_file.  Thread-safe: the settings are copied under
// a lock.

#include <chrono>
#include <string>

namespace varnok::download {

struct Settings {
  // Scheme and host of the PHP-for-Windows download site, no trailing slash.
  std::string php_site = "https://windows.php.net";
  // Scheme and host of the WordPress download server, no trailing slash.
  std::string wordpress_site = "https://wordpress.org";
  // A PEM file of certificate authorities to trust instead of the system's
  // store; "" uses the system's store.
  std::string ca_file;
  // A transfer that receives no data for this long is aborted.
  std::chrono::milliseconds stall_timeout{60000};
};

Settings CurrentSettings();
void SetSettings(const Settings& s);

}  // namespace varnok::download
