#include "testkit/stack_programs.h"

#include <sys/stat.h>

#include "base/lexpath.h"
#include "testkit/testkit.h"

namespace varnok::testkit {

void PlantFile(const std::string& path, const std::string& data, unsigned mode) {
  MakeDirs(lexpath::Dir(path));
  WriteFile(path, data);
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

void PlantServer(const std::string& path) { PlantFile(path, ReadFile(BuiltProgram("fake_server")), 0755); }

void PlantAdminTool(const std::string& path) {
  PlantFile(path,
            "#!/bin/bash\n"
            "printf '%s\\n' \"$@\" > \"$0.args\"\n"
            "port=\n"
            "while [ $# -gt 0 ]; do [ \"$1\" = -P ] && port=$2; shift; done\n"
            "[ -n \"$port\" ] && echo shutdown > /dev/tcp/127.0.0.1/$port\n"
            "exit 0\n",
            0755);
}

}  // namespace varnok::testkit
