/*
 * Connects the C interface to one process-wide speech controller. A start wraps the C callbacks in
 * C++ functions and queues them there; a stop waits on the same controller. Exceptions are caught
 * at both entry points, because they must not unwind into a C caller.
 */
#include "platform/speech_bridge.h"

#include <memory>
#include <string>

#include "platform/pocketsphinx_recognizer.h"
#include "platform/pulse_capture.h"
#include "platform/speech_controller.h"

namespace {

// Created on the first call of either function and never destroyed: its queue may still be
// working for a callback while the process ends.
platform::NativeLiveSpeechController& shared_controller() {
  // The controller is held by shared_ptr because its work items take weak_from_this.
  static auto* shared = [] {
    platform::NativeLiveSpeechController::Options o;
    o.provider = std::make_shared<platform::PocketSphinxProvider>();
    o.capture = &platform::make_pulse_capture;
    return new std::shared_ptr<platform::NativeLiveSpeechController>(
        platform::NativeLiveSpeechController::create(std::move(o)));
  }();
  return **shared;
}

}  // namespace

extern "C" int32_t vt_macos_speech_start(const char* locale_identifier, bool require_on_device,
                                         VtSpeechUtteranceCallback on_utterance,
                                         VtSpeechErrorCallback on_error) {
  try {
    std::string locale = locale_identifier != nullptr ? locale_identifier : "zh-CN";
    platform::NativeLiveSpeechController::UtteranceFn utter;
    // A null callback leaves the function empty, which the controller skips. The text pointer
    // belongs to the controller's string, so a callback that keeps the text must copy it.
    if (on_utterance != nullptr)
      utter = [on_utterance](const std::string& text, std::uint64_t bytes) {
        on_utterance(text.c_str(), bytes);
      };
    platform::NativeLiveSpeechController::ErrorFn err;
    if (on_error != nullptr) err = [on_error](const std::string& code) { on_error(code.c_str()); };
    shared_controller().start(std::move(locale), require_on_device, std::move(utter),
                              std::move(err));
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" void vt_macos_speech_stop(void) {
  try {
    shared_controller().stop();
  } catch (...) {
  }
}
