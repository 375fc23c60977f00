/*
 * Zeroes a block's samples on destruction or on request, with explicit_bzero, which the compiler
 * may not optimize away.
 */
#include "platform/speech_engine.h"

#include <string.h>

namespace platform {

SampleBlock::~SampleBlock() { scrub(); }

void SampleBlock::scrub() {
  if (!samples.empty()) explicit_bzero(samples.data(), samples.size() * sizeof(std::int16_t));
}

}  // namespace platform
