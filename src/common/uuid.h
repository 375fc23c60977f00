// Version-4 UUIDs and the identifiers made from them ("case_" and twelve hex digits, …).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The 16 bytes of a version-4 UUID in standard byte order.
using Uuid = std::array<std::uint8_t, 16>;

// A fresh one from the kernel's random source. Throws std::runtime_error when the kernel gives
// no randomness (it waits for its pool rather than fail on every supported Linux).
Uuid random_uuid_v4();
// The 32 lower-case hexadecimal digits, without hyphens.
std::string uuid_hex(const Uuid& u);
// The 8-4-4-4-12 form, lower case.
std::string uuid_text(const Uuid& u);
// `prefix` and the first `hex_digits` (at most 32) hexadecimal digits of a fresh UUID.
std::string new_uuid_id(std::string_view prefix, std::size_t hex_digits);

}  // namespace common
