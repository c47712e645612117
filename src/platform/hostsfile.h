#pragma once
// Where the system's hosts file lives.  Thread-safe as long as nothing sets
// environment variables concurrently (only tests do).

#include <string>

namespace varnok::platform::hostsfile {

// %SystemRoot%\System32\drivers\etc\hosts on Windows.  Here /etc/hosts, or,
// when the SystemRoot variable is set and not empty, the same place under
// it ($SystemRoot/System32/drivers/etc/hosts): tests point it at a
// temporary folder so they never touch the machine's file.
std::string Path();

}  // namespace varnok::platform::hostsfile
