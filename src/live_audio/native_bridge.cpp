/*
 * Links a speech bridge that knows only plain function pointers to the live session and the page.
 * The callbacks carry no user data, so start stores the host and project in a global context where
 * they find them. Each callback copies what it needs and hands the work to a detached thread,
 * which updates the session and emits an event. The context must be set before the bridge starts
 * and cleared only after it has stopped, or words spoken at either edge would be lost.
 */
#include "live_audio/native_bridge.h"
#include "common/error_json.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/utf8.h"
#include "live_audio/live_companion.h"
#include "platform/speech_bridge.h"
#include "state/host_scope.h"

namespace live_audio {
namespace {

// Copied out whole for each callback. The host pointer is not owned, so the host must outlive
// every thread that holds a copy.
struct NativeSessionCtx {
  LiveHost* app = nullptr;
  std::string case_id;
  // Raised by every start, so that an error handed to its own thread stops only the run
  // it belongs to.
  std::uint64_t run = 0;
};

// Allocated once and never freed, like the context below, so a detached thread still running at
// process exit does not meet a destroyed object.
std::mutex& ctx_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::optional<NativeSessionCtx>& native_ctx() {
  static auto* ctx = new std::optional<NativeSessionCtx>;
  return *ctx;
}
std::uint64_t g_runs = 0;  // under ctx_mutex
std::atomic<int> g_threads{0};

// Atomic, because set_bridge_functions may replace the pointers on one thread while another loads
// them.
std::atomic<std::int32_t (*)(const char*, bool, void (*)(const char*, std::uint64_t),
                             void (*)(const char*))>
    g_bridge_start{&vt_macos_speech_start};
std::atomic<void (*)()> g_bridge_stop{&vt_macos_speech_stop};

// Returns a copy so that the lock is not held during the work, and so that a thread already
// started keeps its project after stop has cleared the context.
std::optional<NativeSessionCtx> current_ctx() {
  std::lock_guard lock(ctx_mutex());
  return native_ctx();
}

// Runs `body` on a new detached thread; false when no thread could be made.
template <class F>
bool run_detached(F body) {
  // Counted before the thread exists, so threads_in_flight cannot miss one that is just starting;
  // the outer catch takes the count back if creation fails.
  g_threads.fetch_add(1);
  try {
    std::thread([body = std::move(body)]() mutable {
      // An exception leaving a thread's function would end the process, so it is dropped here and
      // the count still goes down.
      try {
        body();
      } catch (...) {
      }
      g_threads.fetch_sub(1);
    }).detach();
    return true;
  } catch (...) {
    g_threads.fetch_sub(1);
    return false;
  }
}

void deliver_utterance(LiveHost& app, const std::string& case_id, const std::string& text,
                       std::uint64_t scrubbed_bytes) {
  // Counted before the match, so the status sent with the event includes this utterance even when
  // the match fails.
  LiveAudioStatus status = app.live_audio().record_native_frame_scrubbed(scrubbed_bytes);
  auto match = live_audio::match_live_companion_utterance(app.app_state(), case_id, text, 3);
  common::OJson payload;
  if (match) {
    // The reply goes through its text form to become an OJson, the type that to_json and the
    // payload use.
    payload = common::parse_ordered_json(match->dump());
  } else {
    // A failed match still delivers the spoken text, with a null anchor and an empty list in place
    // of results.
    payload = common::OJson::object();
    payload["primary_anchor"] = nullptr;
    payload["matches"] = common::OJson::array();
  }
  if (payload.is_object()) {
    payload["case_id"] = case_id;
    payload["text"] = text;
    payload["audio_status"] = to_json(status);
  }
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw, and the event would be lost with the thread.
  app.emit(kNativeUtteranceEvent,
           payload.dump(-1, ' ', false, common::OJson::error_handler_t::replace));
}

}  // namespace

std::string recognizer_locale_for(const std::optional<std::string>& language) {
  // Trimmed and lowered first, so " EN-gb " becomes "en-gb" and gives "en-US". Only the first two
  // letters decide, and a single letter falls back to Chinese.
  std::string lang = common::ascii_lower(std::string(common::utf8::trim(language.value_or("zh"))));
  if (lang.size() < 2) return "zh-CN";
  if (lang.compare(0, 2, "ja") == 0) return "ja-JP";
  if (lang.compare(0, 2, "en") == 0) return "en-US";
  return "zh-CN";
}

bool requires_on_device(std::string_view security_level) {
  // Surrounding space and ASCII letter case in the level do not affect the answer.
  std::string level = common::ascii_lower(std::string(common::utf8::trim(security_level)));
  return state::level_keeps_data_private(level);
}

std::string_view error_kind_name(NativeSpeechError kind) {
  switch (kind) {
    case NativeSpeechError::kMicPermissionDenied:
      return "live_audio.mic_permission_denied";
    case NativeSpeechError::kSpeechPermissionDenied:
      return "live_audio.speech_permission_denied";
    case NativeSpeechError::kOnDeviceSpeechUnavailable:
      return "live_audio.on_device_speech_unavailable";
    case NativeSpeechError::kRecognizerUnavailable:
      return "live_audio.recognizer_unavailable";
    case NativeSpeechError::kNoInputDevice:
      return "live_audio.no_input_device";
    case NativeSpeechError::kOther:
      return "live_audio.speech_error";
    case NativeSpeechError::kStartFailed:
      return "live_audio.start_failed";
  }
  return "";
}

common::Error native_speech_error(NativeSpeechError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case NativeSpeechError::kMicPermissionDenied:
      text =
          "麦克风权限未开启：请在系统「设置 → 隐私 → 麦克风」中允许访问麦克风，并确认声音服务"
          "（PulseAudio / PipeWire）允许本机程序录音，然后重新点击「开启静音伴学」。";
      break;
    case NativeSpeechError::kSpeechPermissionDenied:
      text =
          "语音识别权限未开启：请在系统设置中允许 Vantrel "
          "使用语音识别，然后重新点击「开启静音伴学」。";
      break;
    case NativeSpeechError::kOnDeviceSpeechUnavailable:
      text =
          "当前课题启用了纯离线模式，但系统尚未安装离线语音识别模型；请安装该语言的 "
          "PocketSphinx 模型，或切换至「声音只在内存中，送往语音转写服务」。";
      break;
    case NativeSpeechError::kRecognizerUnavailable:
      text =
          "当前语言暂无可用的离线语音识别模型：请安装该语言的 PocketSphinx 模型（Debian 提供 "
          "pocketsphinx-en-us），或切换至「声音只在内存中，送往语音转写服务」。";
      break;
    case NativeSpeechError::kNoInputDevice:
      text = "未检测到可用的麦克风输入设备，请检查系统声音输入设置。";
      break;
    case NativeSpeechError::kOther:
      text = "语音识别提示：" + common::error_field(fields, "code");
      break;
    case NativeSpeechError::kStartFailed:
      text = "启动原生语音引擎失败 (code=" + common::error_field(fields, "code") + ")";
      break;
  }
  // The text is complete by now: the cases above read the code out of fields, which this call
  // moves away.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Error native_error_of(std::string_view code) {
  const std::string c(common::utf8::trim(code));
  using K = NativeSpeechError;
  if (c == "MIC_PERMISSION_DENIED") return native_speech_error(K::kMicPermissionDenied);
  if (c == "SPEECH_PERMISSION_DENIED") return native_speech_error(K::kSpeechPermissionDenied);
  if (c == "ON_DEVICE_SPEECH_UNAVAILABLE")
    return native_speech_error(K::kOnDeviceSpeechUnavailable);
  if (c == "SPEECH_RECOGNIZER_UNAVAILABLE") return native_speech_error(K::kRecognizerUnavailable);
  if (c == "AUDIO_INPUT_DEVICE_UNAVAILABLE") return native_speech_error(K::kNoInputDevice);
  // An unlisted code is kept both as a field and in the text, so "X1" reads "语音识别提示：X1".
  return native_speech_error(K::kOther, {{"code", c}});
}

std::string native_error_hint(std::string_view code) { return native_error_of(code).text; }

std::string native_start_failed_text(std::int32_t code) {
  return native_speech_error(NativeSpeechError::kStartFailed, {{"code", std::to_string(code)}})
      .text;
}

common::Result<LiveAudioStatus> start_native_speech(LiveHost& app, LiveAudioManager& manager,
                                                    const std::string& case_id,
                                                    const std::string& security_level,
                                                    const std::optional<std::string>& language) {
  // Opened before the recognizer starts, because opening resets the processed count and would
  // otherwise erase an utterance that arrived early.
  LiveAudioStatus status = manager.start_session(case_id);
  const std::string locale = recognizer_locale_for(language);
  if (auto st =
          native_speech_bridge::start(app, case_id, locale, requires_on_device(security_level));
      !st) {
    return st.failure();
  }
  return status;
}

namespace native_speech_bridge {

common::Status start(LiveHost& app, const std::string& case_id, const std::string& locale,
                     bool require_on_device) {
  {
    std::lock_guard lock(ctx_mutex());
    // Set before the bridge is called, so a callback that fires during the start already finds its
    // project. The lock is released first, since such a callback takes it too.
    native_ctx() = NativeSessionCtx{&app, case_id, ++g_runs};
  }
  // A C string ends at its first NUL, so a locale containing one would reach the bridge cut short;
  // the default is used instead.
  const std::string c_locale =
      locale.find('\0') == std::string::npos ? locale : std::string("zh-CN");
  const std::int32_t rc = g_bridge_start.load()(c_locale.c_str(), require_on_device,
                                                &handle_native_utterance, &handle_native_error);
  if (rc != 0)
    return native_speech_error(NativeSpeechError::kStartFailed, {{"code", std::to_string(rc)}});
  return common::ok_status();
}

void stop() {
  // First, while the context is set: the text the stop flushes still reaches the project.
  g_bridge_stop.load()();
  // Locked only after the bridge has stopped: its worker takes this mutex in the callbacks, and
  // the stop waits for that worker. Callbacks arriving after the reset find no context and do
  // nothing.
  std::lock_guard lock(ctx_mutex());
  native_ctx().reset();
}

void handle_native_utterance(const char* text, std::uint64_t scrubbed_bytes) {
  if (text == nullptr) return;
  // Copied into an owned string, because the thread below may run after the bridge's pointer has
  // gone. Text that is blank after trimming starts no thread and sends no event.
  const std::string decoded = common::utf8::lossy(text);
  std::string trimmed(common::utf8::trim(decoded));
  if (trimmed.empty()) return;
  auto ctx = current_ctx();
  if (!ctx) return;
  // The match runs a sidecar process: never on the bridge's worker.
  run_detached([app = ctx->app, case_id = ctx->case_id, text = std::move(trimmed), scrubbed_bytes] {
    deliver_utterance(*app, case_id, text, scrubbed_bytes);
  });
}

void handle_native_error(const char* code) {
  if (code == nullptr) return;
  std::string decoded = common::utf8::lossy(code);
  auto ctx = current_ctx();
  if (!ctx) return;
  // This runs on the bridge's worker, and stopping the session waits for that worker: the
  // stop and the event go to a thread of their own. The order stays: session stopped, then
  // the event.
  run_detached([ctx = *ctx, code = std::move(decoded)] {
    {
      // If run 4 fails and run 5 starts before this thread gets here, 5 differs from 4 and the new
      // session is left alone. A context already cleared by a stop ends the thread as well.
      auto now = current_ctx();
      if (!now || now->run != ctx.run) return;  // a newer start replaced the failed run
    }
    LiveAudioStatus status = ctx.app->live_audio().stop_session();
    common::OJson payload = common::OJson::object();
    payload["case_id"] = ctx.case_id;
    payload["code"] = code;
    // The payload carries the ready-made text as well as the kind and its fields, so the page can
    // show the one or word the other. The lookup trims the code, while the payload keeps it as
    // decoded.
    const common::Error failure = native_error_of(code);
    payload["message"] = failure.text;
    payload["error_kind"] = failure.kind.name;
    payload["error_fields"] = common::error_fields_json(failure.kind.fields);
    payload["audio_status"] = to_json(status);
    ctx.app->emit(kNativeErrorEvent,
                  payload.dump(-1, ' ', false, common::OJson::error_handler_t::replace));
  });
}

int threads_in_flight() { return g_threads.load(); }

BridgeFunctions default_bridge_functions() {
  BridgeFunctions f;
  f.start = &vt_macos_speech_start;
  f.stop = &vt_macos_speech_stop;
  return f;
}

void set_bridge_functions(BridgeFunctions functions) {
  BridgeFunctions d = default_bridge_functions();
  // A null member selects the platform function, so an empty BridgeFunctions restores both. The
  // two stores are separate, so swap them only while no session is starting or stopping.
  g_bridge_start.store(functions.start != nullptr ? functions.start : d.start);
  g_bridge_stop.store(functions.stop != nullptr ? functions.stop : d.stop);
}

}  // namespace native_speech_bridge
}  // namespace live_audio
