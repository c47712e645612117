#pragma once
// String values of the local machine's registry (HKEY_LOCAL_MACHINE), read
// with read-only access, for finding other programs' installations.
// Thread-safe: nothing is kept between calls.
//
// There is no registry outside Windows: MachineString gives "" here.

#include <string>

namespace varnok::platform::registry {

// The two views a 64-bit system keeps of the machine's software keys.
enum class View { k64, k32 };

// The value named value of the key (a path below HKEY_LOCAL_MACHINE, such
// as "SOFTWARE\\xampp") in the view, when it is a non-empty string; "" when
// the key or the value is missing, unreadable or of another type.
std::string MachineString(const std::string& key, const std::string& value, View view);

}  // namespace varnok::platform::registry
