#pragma once
// Windows drive letters and the folders they are reached through, for
// other programs' installations and the Windows paths in their
// configuration files.  Thread-safe: nothing is kept between calls.
//
// On Windows a drive's folder is its root ("C:\"), and the fixed drives are
// those the system reports as fixed.  Here Windows drives are the ones
// mounted under /mnt/<letter> (as WSL mounts them): DriveRoot gives that
// folder whether or not it is mounted, and FixedDrives the letters that the
// mount table (/proc/self/mounts) lists there.

#include <string>
#include <vector>

#include "base/error.h"

namespace varnok::platform::windrives {

// The fixed drives' letters ('A' to 'Z'), ascending, each once.
// Fails when the list of drives cannot be read ("read /proc/self/mounts:
// ...").
Result<std::vector<char>> FixedDrives();

// The folder through which the root of drive letter (either case) is
// reached: "/mnt/c" for 'C' here.  "" for a character that is no letter.
std::string DriveRoot(char letter);

}  // namespace varnok::platform::windrives
