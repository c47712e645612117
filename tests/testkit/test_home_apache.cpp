// The Apache part of the test home: Debian's apache2 as the home's httpd.

#include <stdexcept>

#include "base/lexpath.h"
#include "platform/fs.h"
#include "testkit/test_home.h"
#include "testkit/testkit.h"

#include <unistd.h>

namespace varnok::testkit {
namespace {

constexpr const char* kDebianHttpd = "/usr/sbin/apache2";
constexpr const char* kDebianModules = "/usr/lib/apache2/modules";
constexpr const char* kMimeTypes = "/etc/mime.types";

void Check(const Error& err) {
  if (err) throw std::runtime_error(err.message());
}

}  // namespace

void AddApache(const std::string& home) {
  const std::string apache = lexpath::Join({home, "apache"});
  MakeDirs(lexpath::Join({apache, "bin"}));
  MakeDirs(lexpath::Join({apache, "conf"}));

  // A copy, not a link: a running server is recognised by the file name of
  // its executable, which must lie in the home.
  auto httpd = platform::fs::ReadFile(kDebianHttpd);
  if (!httpd.ok()) throw std::runtime_error(httpd.error().message());
  Check(platform::fs::WriteReplace(lexpath::Join({apache, "bin", "httpd"}), *httpd, 0755, platform::fs::Durability::kSync));

  const std::string modules = lexpath::Join({apache, "modules"});
  (void)platform::fs::RemoveAll(modules);
  if (::symlink(kDebianModules, modules.c_str()) != 0)
    throw std::runtime_error("symlink " + modules + " failed");

  auto mime = platform::fs::ReadFile(kMimeTypes);
  if (!mime.ok()) throw std::runtime_error(mime.error().message());
  Check(platform::fs::WriteReplace(lexpath::Join({apache, "conf", "mime.types"}), *mime, 0644, platform::fs::Durability::kSync));
}

}  // namespace varnok::testkit
