#pragma once
// The renderers of the generated Apache configuration: pure functions that
// turn the inputs of WriteConfig into the text of httpd.conf and of one
// virtual-host file per site.  They never fail; WriteConfig validates their
// inputs first.  Every line ends with a single line feed, the last one too.

#include <string>
#include <vector>

namespace varnok::apache {

// The input of one rendered virtual host, one per site.
struct VHost {
  std::string Domain;                // site name, a dot and the top-level domain
  std::vector<std::string> Aliases;  // further host names
  std::string DocRoot;               // the folder served
  std::string PHPCGI;                // php-cgi that runs the site's PHP files
  bool Secure = false;               // also served over HTTPS
  std::string CertFile;              // empty when not secure
  std::string KeyFile;               // empty when not secure
};

// The file name of httpd's own PID file in the home's run folder (the
// PidFile of httpd.conf; the supervision keeps a PID file of its own).
inline constexpr const char* kInternalPidFile = "httpd-internal.pid";
// httpd's error log in the home's logs folder.
inline constexpr const char* kErrorLog = "apache-error.log";

// The modules httpd.conf loads, in order.
extern const std::vector<std::string> kHttpdModules;

// The renderers read the SystemRoot variable of this process (for the
// environment of the FastCGI processes); nothing else outside their inputs.

// The text of httpd.conf.  Port 0 stands for 80 (HTTP) and 443 (HTTPS).
// With any_secure the HTTPS port is opened, its first virtual host the
// refusing catch-all with the home's fallback certificate (paths::Layout).
std::string RenderMain(int http_port, int https_port, const std::string& default_php_cgi,
                       const std::string& home, bool any_secure);
// The text of one site's virtual-host file.
std::string RenderVHost(int http_port, int https_port, const VHost& vh);

// The volume name of a Windows path: "C:" for C:\Windows, \\host\share for
// a UNC path, "" otherwise.
std::string VolumeName(const std::string& path);

}  // namespace varnok::apache
