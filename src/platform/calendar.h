#pragma once
// Calendar fields of a moment, in UTC or in the machine's time zone, and
// the way back from UTC fields.  Thread-safe (no shared static buffers).
// Cannot fail: a moment the system cannot break down gives all-zero fields.

#include <ctime>

namespace varnok::platform::calendar {

// A moment in the machine's time zone: the fields as std::tm has them
// (tm_year from 1900, tm_mon from 0) and that zone's offset from UTC at the
// moment, in seconds east of Greenwich.
struct Local {
  std::tm fields{};
  long utc_offset = 0;
};

Local InLocalZone(std::time_t t);
std::tm InUTC(std::time_t t);
// The moment whose UTC fields are tm; fields out of their range carry over
// (a 60th second is the next minute, 31 February is 3 March).
std::time_t FromUTC(std::tm tm);

}  // namespace varnok::platform::calendar
