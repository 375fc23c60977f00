// Zeroing of audio buffers before their memory is released. The writes go through
// explicit_bzero, which the optimiser may not remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace live_audio {

void scrub(void* data, std::size_t size);
inline void scrub(std::vector<std::uint8_t>& v) { scrub(v.data(), v.size()); }
inline void scrub(std::string& s) { scrub(s.data(), s.size()); }

}  // namespace live_audio
