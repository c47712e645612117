#pragma once
// Package apache: where the home's Apache httpd and its main configuration
// file lie, the arguments httpd is started with, the writing of the whole
// generated configuration (httpd.conf, one virtual-host file per site, the
// welcome page), Apache's own syntax test and its version.

#include <string>
#include <vector>

#include "apache/render.h"
#include "base/error.h"

namespace varnok::apache {

// httpd.conf in the home's conf folder.
std::string MainConfPath();
// The httpd program in the bin folder of the home's apache folder.  Apache
// counts as installed when this file exists.
std::string HttpdPath();
// The arguments httpd is started with: "-f", httpd.conf, "-d", the apache
// folder (forward slashes), followed on POSIX by the flavour's own
// arguments (posix_flavour.h).
std::vector<std::string> StartArgs();

// Validates the inputs and writes the whole configuration: httpd.conf, one
// file per site in conf/sites (stale *.conf files there removed) and the
// welcome page when missing.  Ports of 0 stand for 80 and 443.
// default_php_cgi is the default PHP version's php-cgi, or "" when none.
// A validation failure writes nothing.
Error WriteConfig(int http_port, int https_port, const std::string& default_php_cgi,
                  std::vector<VHost> vhosts);

// The file name of a site's virtual-host file: blog.test.conf for Blog.test.
std::string ConfFileName(const std::string& domain);

// Apache's syntax test of the written configuration; the error carries
// Apache's output ("apache: config test failed: ...").
Error ConfigTest();

// The installed Apache version ("2.4.62"), or "" when httpd is missing or
// names none.  Never fails.
std::string Version();

}  // namespace varnok::apache
