// Which computer a request comes from: its name and a salted hash of its machine identifier.
#pragma once

#include <string>

namespace auth {

// Never empty: the computer's name, else "Vantrel-Desktop".
std::string current_device_name();

// 64 lower-case hex digits: SHA-256 of the salt and the machine identifier (or, without one,
// the random identifier kept in `device.id`).
std::string current_device_fingerprint_hash();

}  // namespace auth
