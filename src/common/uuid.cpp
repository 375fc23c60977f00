/*
 * Fills sixteen bytes from the kernel, stamps the version and variant bits, and renders them as
 * hex: plain, hyphenated, or cut short behind a prefix.
 */
#include "common/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace common {

Uuid random_uuid_v4() {
  Uuid u{};
  std::size_t got = 0;
  while (got < u.size()) {
    // One call may give fewer bytes than asked, so each further call fills on from `got`; a signal
    // (EINTR) just repeats it.
    ssize_t r = ::getrandom(u.data() + got, u.size() - got, 0);
    if (r > 0)
      got += static_cast<std::size_t>(r);
    else if (r < 0 && errno != EINTR)
      throw std::runtime_error("the kernel's random source failed");
  }
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);  // version 4
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::string uuid_hex(const Uuid& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : u) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string uuid_text(const Uuid& u) {
  std::string hex = uuid_hex(u);
  // Inserting from the right keeps the offsets still to come valid.
  for (std::size_t at : {20, 16, 12, 8}) hex.insert(at, 1, '-');
  return hex;
}

// Twelve digits are all random; the thirteenth is always the version digit 4.
std::string new_uuid_id(std::string_view prefix, std::size_t hex_digits) {
  return std::string(prefix) + uuid_hex(random_uuid_v4()).substr(0, hex_digits);
}

}  // namespace common
