#pragma once
// What a fileio::File holds here, for the POSIX files that open one.  Not
// part of the platform interface.

#include "platform/fileio.h"
#include "platform/posix/unique_fd.h"

namespace varnok::platform::fileio {

struct File::Handle {
  posix::UniqueFd fd;
};

}  // namespace varnok::platform::fileio
