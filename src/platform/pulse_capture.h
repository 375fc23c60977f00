// The microphone through the PulseAudio simple API (PipeWire serves it too): the default
// source (or PULSE_SOURCE) as 16 kHz mono s16, read in 4,096-frame blocks on a thread of its
// own. Each block is copied, the read buffer zeroed, and the copy handed on.
#pragma once

#include <memory>

#include "platform/speech_engine.h"

namespace platform {

inline constexpr std::size_t kCaptureBlockFrames = 4096;

std::unique_ptr<AudioCapture> make_pulse_capture();

}  // namespace platform
