#pragma once
// The programs of other stacks' installations in tests: their servers are
// copies of the fake_server program under the stacks' Windows names, their
// MySQL admin tools scripts that record their arguments.

#include <string>

namespace varnok::testkit {

// A file with its folders, given the mode.
void PlantFile(const std::string& path, const std::string& data = "", unsigned mode = 0644);
// A copy of the fake_server program at path, executable.
void PlantServer(const std::string& path);
// A bash script at path that writes its arguments, one per line, to
// path + ".args" and, when they name a port after -P, sends "shutdown" to
// that port (which the fake server obeys).
void PlantAdminTool(const std::string& path);

}  // namespace varnok::testkit
