#include "sidecar/job_id.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <random>

namespace sidecar {

std::string new_job_id(std::string_view prefix) {
  unsigned char b[16] = {};
  if (RAND_bytes(b, sizeof b) != 1) {
    // Without the system's randomness: a seeded engine is still unique enough for a job id.
    std::mt19937_64 gen(static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()) ^ std::random_device{}());
    for (auto& c : b) c = static_cast<unsigned char>(gen());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out(prefix);
  for (int i = 0; i < 5; ++i) {
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 15]);
  }
  return out;
}

}  // namespace sidecar
