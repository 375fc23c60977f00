/*
 * Zeroes a byte range, skipping null pointers and empty ranges.
 */
#include "live_audio/scrub.h"

#include <string.h>

namespace live_audio {

void scrub(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace live_audio
