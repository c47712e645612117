#pragma once
// Flushing the system's DNS cache after the hosts file changed (ipconfig
// /flushdns on Windows).  Here: "resolvectl flush-caches" when
// systemd-resolved's tool is installed in a system folder, else nothing.
// Every failure is ignored; the flush never waits longer than its time-out,
// so a hung resolver cannot hold up the caller.  Thread-safe.

#include <chrono>
#include <string>
#include <vector>

namespace varnok::platform::dnsflush {

constexpr std::chrono::milliseconds kTimeout{5000};

void Flush();

// Runs argv with standard streams on the null device, killing it after
// timeout; true when it ended by itself.  Flush uses it.
bool RunBounded(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace varnok::platform::dnsflush
