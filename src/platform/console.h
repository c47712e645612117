#pragma once
// Console facility.  On Windows the program switches the console to UTF-8
// and enables virtual-terminal processing; POSIX terminals need neither, so
// those calls succeed without doing anything here.  Thread-safe.

namespace varnok::platform::console {

enum class Stream { In, Out, Err };  // standard input, output, error

// True when the stream is a console: here only a terminal (a file, a pipe
// or /dev/null is none); on Windows a character device (the console, also
// the NUL device).  False on any error.
bool IsConsole(Stream s);
// Switches the console output to UTF-8; no-op on POSIX.
void SetUTF8Output();
// Enables escape-sequence processing on the console of the stream; true on
// success.  Always true on POSIX, where terminals interpret escapes
// themselves.
bool EnableVirtualTerminal(Stream s);
// Windows only: true when the program was started by a double click in the
// file manager instead of from a console.  Always false on POSIX.
bool StartedFromFileManager();

}  // namespace varnok::platform::console
