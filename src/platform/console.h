#pragma once
// Console facility.  On Windows the program switches the console to UTF-8
// and enables virtual-terminal processing; POSIX terminals need neither, so
// those calls succeed without doing anything here.  Thread-safe.

namespace varnok::platform::console {

// True when the descriptor is a character device (a terminal, /dev/null);
// false on any error.
bool IsCharDevice(int fd);
// Switches the console output to UTF-8; no-op on POSIX.
void SetUTF8Output();
// Enables escape-sequence processing on the console of fd; true on success.
// Always true on POSIX, where terminals interpret escapes themselves.
bool EnableVirtualTerminal(int fd);
// Windows only: true when the program was started by a double click in the
// file manager instead of from a console.  Always false on POSIX.
bool StartedFromFileManager();

}  // namespace varnok::platform::console
