// The core's side of the speech bridge: the command that starts native recognition for a
// project, the context that ties the bridge's callbacks to that project, the callbacks
// themselves and the bridge stop that ending a live session calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "live_audio/live_audio_manager.h"
#include "live_audio/live_host.h"

namespace live_audio {

inline constexpr const char* kNativeUtteranceEvent = "live-companion-native-utterance";
inline constexpr const char* kNativeErrorEvent = "live-companion-native-error";

// Opens a session for `case_id` and starts the recognizer: the locale from the interface
// language, on-device recognition for "local_only" and "on_premise".
common::Result<LiveAudioStatus> start_native_speech(LiveHost& app, LiveAudioManager& manager,
                                                    const std::string& case_id,
                                                    const std::string& security_level,
                                                    const std::optional<std::string>& language);

// "zh" when absent; "ja…" gives "ja-JP", "en…" "en-US", anything else "zh-CN".
std::string recognizer_locale_for(const std::optional<std::string>& language);
bool requires_on_device(std::string_view security_level);
// The kinds of the speech bridge's errors, which the interface words itself.
enum class NativeSpeechError {
  kMicPermissionDenied,
  kSpeechPermissionDenied,
  kOnDeviceSpeechUnavailable,  // the project is offline-only and no on-device model is there
  kRecognizerUnavailable,      // no offline model for the language
  kNoInputDevice,
  kOther,        // "code": the bridge's own code
  kStartFailed,  // "code": the bridge's start answer
};
std::string_view error_kind_name(NativeSpeechError kind);
// The error of `kind`, its Chinese text made from `fields`.
common::Error native_speech_error(NativeSpeechError kind, common::ErrorFields fields = {});
// The error of a bridge's error code (trimmed before lookup).
common::Error native_error_of(std::string_view code);
// The hint the interface shows for an error code (trimmed before lookup).
std::string native_error_hint(std::string_view code);
// "启动原生语音引擎失败 (code={})".
std::string native_start_failed_text(std::int32_t code);

namespace native_speech_bridge {

common::Status start(LiveHost& app, const std::string& case_id, const std::string& locale,
                     bool require_on_device);
// Stops the bridge (its last words still reach the project), then clears the context.
void stop();

void handle_native_utterance(const char* text, std::uint64_t scrubbed_bytes);
void handle_native_error(const char* code);

// Utterance and error threads still running (tests wait for none before tearing down).
int threads_in_flight();

// The bridge's two functions; tests put a scripted bridge in their place.
struct BridgeFunctions {
  std::int32_t (*start)(const char* locale, bool require_on_device,
                        void (*on_utterance)(const char*, std::uint64_t),
                        void (*on_error)(const char*)) = nullptr;
  void (*stop)() = nullptr;
};
void set_bridge_functions(BridgeFunctions functions);
BridgeFunctions default_bridge_functions();

}  // namespace native_speech_bridge
}  // namespace live_audio
