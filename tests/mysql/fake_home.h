#pragma once
// The home of this test binary: one temporary folder whose path holds a
// space, fixed for the whole process (the home is resolved once), and a
// private temporary folder standing for the system's, so tests can see the
// files left there.  The package sees an ordinary user's process (no
// superuser) unless a test replaces the probe.

#include <string>

namespace varnok::mysql_test {

const std::string& Home();
const std::string& SystemTmp();
// Empties the home (keeping the folder) and the temporary folder.
void ResetHome();
// Writes an executable shell script into the home's mysql/bin.
void WriteProgram(const std::string& name, const std::string& script);

}  // namespace varnok::mysql_test
