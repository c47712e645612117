#pragma once
// Where the system's hosts file lives.  Thread-safe as long as nothing sets
// environment variables concurrently (only tests do).

#include <string>

#include "base/error.h"

namespace varnok::platform::hostsfile {

// %SystemRoot%\System32\drivers\etc\hosts on Windows.  Here /etc/hosts, or,
// when the SystemRoot variable is set and not empty, the same place under
// it ($SystemRoot/System32/drivers/etc/hosts): tests point it at a
// temporary folder so they never touch the machine's file.
std::string Path();

// The hosts file to read and write: Path(), except that the superuser
// follows SystemRoot only where nobody else can change the whole path it
// gives, the hosts file's folder included (platform/rootpath.h, the
// folder taken as the last entry): the variable comes from the environment of
// whoever started the program, and a folder or link on that path that an
// account controls would have root write where the account chooses.
// Fails with "refusing to use the hosts file <path> named by SystemRoot as
// root: <entry> belongs to <account>" (or "... is writable by other
// accounts").  /etc/hosts itself is judged where it is opened
// (safefile::FollowAdminLink).
Result<std::string> Checked();

}  // namespace varnok::platform::hostsfile
