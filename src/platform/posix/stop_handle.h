#pragma once
// What a StopSignal holds here, for the POSIX code that waits on one next to
// other descriptors.  Not part of the platform interface.

#include "platform/posix/unique_fd.h"
#include "platform/stop.h"

namespace varnok::platform {

// An eventfd that becomes readable once the signal is raised; not valid when
// none could be created.
struct StopSignal::Handle {
  posix::UniqueFd event;
};

}  // namespace varnok::platform
