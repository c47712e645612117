#include "platform/hostsfile.h"

#include "base/lexpath.h"
#include "platform/env.h"

namespace varnok::platform::hostsfile {

std::string Path() {
  std::string root = env::Get("SystemRoot");
  if (root.empty()) return "/etc/hosts";
  return lexpath::Join({root, "System32", "drivers", "etc", "hosts"});
}

}  // namespace varnok::platform::hostsfile
