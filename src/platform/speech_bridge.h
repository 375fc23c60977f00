// The speech bridge's C interface: start and stop on-device recognition of the microphone.
// Text crosses as NUL-terminated UTF-8. Both callbacks are called on the bridge's serial
// worker, one at a time; neither may wait for vt_macos_speech_stop (it waits for that worker).
// On Linux the bridge listens through PulseAudio (or PipeWire's PulseAudio service) and
// recognises with PocketSphinx; the names are those of the interface the core was written for.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VtSpeechUtteranceCallback)(const char* text, uint64_t scrubbed_bytes);
typedef void (*VtSpeechErrorCallback)(const char* code);

// Copies the locale (null means "zh-CN"), queues the start and returns 0 at once. Failures of
// the start arrive through `on_error`. The callbacks stay registered until the next start.
__attribute__((visibility("default"))) int32_t vt_macos_speech_start(
    const char* locale_identifier, bool require_on_device, VtSpeechUtteranceCallback on_utterance,
    VtSpeechErrorCallback on_error);

// Returns once the text not yet reported has been delivered as a last utterance and the
// microphone is released. Harmless when nothing runs.
__attribute__((visibility("default"))) void vt_macos_speech_stop(void);

#ifdef __cplusplus
}
#endif
