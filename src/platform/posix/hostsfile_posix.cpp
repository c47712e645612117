#include "platform/hostsfile.h"

#include "base/lexpath.h"
#include "platform/env.h"
#include "platform/rootpath.h"

namespace varnok::platform::hostsfile {

std::string Path() {
  std::string root = env::Get("SystemRoot");
  if (root.empty()) return "/etc/hosts";
  return lexpath::Join({root, "System32", "drivers", "etc", "hosts"});
}

Result<std::string> Checked() {
  std::string path = Path();
  if (env::Get("SystemRoot").empty()) return path;
  // The folder too may not be open to others at all, sticky or not: the
  // lock and the recovery file are made beside the hosts file.
  const std::string action = "use the hosts file " + path + " named by SystemRoot";
  for (const std::string& p : {lexpath::Dir(path), path})
    if (Error err = rootpath::Check(p, action)) return err;
  return path;
}

}  // namespace varnok::platform::hostsfile
