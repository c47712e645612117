#pragma once
// What an fdstream Stream is here: a descriptor, not owned.  Not part of
// the platform interface; the POSIX code and its tests make Streams over
// descriptors they hold.

#include "platform/fdstream.h"

namespace varnok::platform::fdstream {

struct Stream {
  int fd;
};

}  // namespace varnok::platform::fdstream
