/*
 * Turns microphone audio into utterances on one serial queue. A start stops the earlier run, picks
 * a recognizer, opens the capture and starts a recognition task; audio blocks then go to the task,
 * and its results come back as the whole transcript so far. The controller remembers how many
 * characters it has reported and sends the rest at a sentence end, after a pause, when the task is
 * replaced or on stop. Methods ending in _locked run on the queue, not under a mutex. Raising
 * task_generation_ makes results and timers of an earlier task do nothing.
 */
#include "platform/speech_controller.h"

#include <algorithm>
#include <utility>

#include "platform/graphemes.h"

namespace platform {
namespace {

constexpr const char* kRecognizerUnavailable = "SPEECH_RECOGNIZER_UNAVAILABLE";
constexpr const char* kOnDeviceUnavailable = "ON_DEVICE_SPEECH_UNAVAILABLE";
constexpr const char* kInputUnavailable = "AUDIO_INPUT_DEVICE_UNAVAILABLE";
constexpr const char* kMicDenied = "MIC_PERMISSION_DENIED";
// A prefix: the cause's own text follows it.
constexpr const char* kEngineStartFailed = "AUDIO_ENGINE_START_FAILED: ";

// Sentence ends that report a long enough stretch at once.
constexpr std::string_view kSentenceEnds[] = {"。", ".", "！", "!", "？", "?", "；", ";"};

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// White space and newlines at both ends, including the common Unicode spaces.
std::string trim_text(std::string_view s) {
  auto starts_with_space = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (is_space_byte(t[0])) return 1;
    // These spaces take two or three bytes in UTF-8 and are removed whole, so no character is cut
    // in half.
    for (std::string_view sp : {"\u00A0", "\u3000", "\u2028", "\u2029", "\u202F", "\u200B"})
      if (t.substr(0, sp.size()) == sp) return sp.size();
    return 0;
  };
  auto ends_with_space = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (is_space_byte(t.back())) return 1;
    for (std::string_view sp : {"\u00A0", "\u3000", "\u2028", "\u2029", "\u202F", "\u200B"})
      if (t.size() >= sp.size() && t.substr(t.size() - sp.size()) == sp) return sp.size();
    return 0;
  };
  while (std::size_t n = starts_with_space(s)) s.remove_prefix(n);
  while (std::size_t n = ends_with_space(s)) s.remove_suffix(n);
  return std::string(s);
}

}  // namespace

std::string locale_language(const std::string& locale) {
  std::string lang = locale.substr(0, locale.find_first_of("-_.@"));
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lang;
}

std::vector<std::string> recognizer_fallback_chain(const std::string& locale,
                                                   const std::string& system_locale) {
  // A model of another language would turn the lecture into wrong words and wrong pages, so
  // the chain keeps to the language asked for.
  const std::string lang = locale_language(locale);
  std::vector<std::string> out;
  // For zh-TW on an en_US.UTF-8 system the chain is zh-TW, zh-CN; for fr-FR it is fr-FR alone.
  for (const std::string& c : {locale, system_locale, std::string("zh-CN"), std::string("en-US")}) {
    if (c.empty() || locale_language(c) != lang) continue;
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

// The constructor is private, which make_shared cannot reach, and weak_from_this needs a
// shared_ptr owner.
std::shared_ptr<NativeLiveSpeechController> NativeLiveSpeechController::create(Options options) {
  return std::shared_ptr<NativeLiveSpeechController>(
      new NativeLiveSpeechController(std::move(options)));
}

NativeLiveSpeechController::NativeLiveSpeechController(Options options)
    : options_(std::move(options)),
      queue_(std::make_unique<SerialQueue>(options_.label, options_.clock)) {}

NativeLiveSpeechController::~NativeLiveSpeechController() {
  // The queue goes first: no work item runs once the fields start to go away.
  queue_.reset();
  if (audio_engine_) audio_engine_->stop();
}

void NativeLiveSpeechController::start(std::string locale_identifier, bool require_on_device,
                                       UtteranceFn on_utterance, ErrorFn on_error) {
  std::weak_ptr<NativeLiveSpeechController> weak = weak_from_this();
  queue_->async([weak, locale = std::move(locale_identifier), require_on_device,
                 on_utterance = std::move(on_utterance), on_error = std::move(on_error)]() mutable {
    if (auto self = weak.lock())
      self->start_locked(std::move(locale), require_on_device, std::move(on_utterance),
                         std::move(on_error));
  });
}

void NativeLiveSpeechController::stop() {
  queue_->sync([this] { stop_locked(true); });
}

void NativeLiveSpeechController::start_locked(std::string locale, bool require_on_device,
                                              UtteranceFn on_utterance, ErrorFn on_error) {
  // Must come before the new callbacks are stored and is_running_ is set, since it clears the flag
  // and drops the old run's text.
  stop_locked(false);
  locale_id_ = locale.empty() ? std::string("zh-CN") : std::move(locale);
  on_device_only_ = require_on_device;
  utterance_cb_ = std::move(on_utterance);
  error_cb_ = std::move(on_error);
  is_running_ = true;
  // Linux asks no permission before a program opens the microphone or runs a recognizer on
  // the machine; a refused microphone shows when the source is opened.
  launch_locked();
}

std::shared_ptr<SpeechRecognizer> NativeLiveSpeechController::choose_recognizer_locked() {
  if (!options_.provider) return nullptr;
  const std::string system = options_.provider->system_locale();
  for (const std::string& locale : recognizer_fallback_chain(locale_id_, system)) {
    if (auto r = options_.provider->recognizer_for(locale)) return r;
  }
  return nullptr;
}

// Nothing is recorded until the recognizer is chosen, meets the on-device demand and the source is
// open. A failure clears is_running_ before the error is reported, so the callback finds the run
// already ended.
void NativeLiveSpeechController::launch_locked() {
  if (!is_running_) return;
  std::shared_ptr<SpeechRecognizer> recognizer = choose_recognizer_locked();
  if (!recognizer) {
    is_running_ = false;
    emit_error(kRecognizerUnavailable);
    return;
  }
  if (on_device_only_ && !recognizer->supports_on_device_recognition()) {
    is_running_ = false;
    emit_error(kOnDeviceUnavailable);
    return;
  }
  recognizer_ = std::move(recognizer);

  std::unique_ptr<AudioCapture> capture = options_.capture ? options_.capture() : nullptr;
  if (!capture) {
    is_running_ = false;
    emit_error(kInputUnavailable);
    return;
  }
  if (auto err = capture->open()) {
    switch (err->kind) {
      case CaptureOpenError::Kind::device_unavailable:
        is_running_ = false;
        emit_error(kInputUnavailable);
        return;
      case CaptureOpenError::Kind::access_denied:
        is_running_ = false;
        emit_error(kMicDenied);
        return;
      case CaptureOpenError::Kind::failed:
        stop_locked(false);
        emit_error(kEngineStartFailed + err->text);
        return;
    }
  }

  audio_engine_ = std::move(capture);
  start_recognition_task_locked();
  // Numbers the capture so that a failure still queued from an earlier one is ignored: if run 1
  // fails just after a restart was queued, its item arrives when capture_runs_ is 2.
  const std::uint64_t run = ++capture_runs_;
  std::weak_ptr<NativeLiveSpeechController> weak = weak_from_this();
  SerialQueue* queue = queue_.get();
  // Both run on the capture thread: they only hand their work to the queue.
  auto on_block = [weak, queue](SampleBlock block, std::uint64_t bytes) {
    // std::function must be copyable, so the item shares one block rather than copying samples.
    auto holder = std::make_shared<SampleBlock>(std::move(block));
    queue->async([weak, holder, bytes] {
      if (auto self = weak.lock()) self->handle_audio_locked(std::move(*holder), bytes);
      holder->scrub();
    });
  };
  auto on_failure = [weak, queue, run](std::string text) {
    queue->async([weak, run, text = std::move(text)] {
      if (auto self = weak.lock()) self->handle_capture_failure_locked(run, text);
    });
  };
  if (auto err = audio_engine_->start(on_block, on_failure)) {
    stop_locked(false);
    emit_error(kEngineStartFailed + *err);
  }
}

void NativeLiveSpeechController::handle_audio_locked(SampleBlock block, std::uint64_t bytes) {
  if (!is_running_) return;  // `block` zeroes itself
  // Collected until the next flush: three PulseAudio blocks of 8,192 bytes are reported as 24,576.
  pending_scrubbed_bytes_ += bytes;
  if (current_task_) current_task_->append_audio(block.samples.data(), block.samples.size());
}

void NativeLiveSpeechController::handle_capture_failure_locked(std::uint64_t capture_run,
                                                               const std::string& text) {
  if (!is_running_ || capture_run != capture_runs_) return;
  // The microphone is gone: what was heard is still reported, then the run ends.
  stop_locked(true);
  emit_error(kEngineStartFailed + text);
}

// The generation check also stops the restart item made after an error, which no field points to
// and so cannot be cancelled. The weak pointer covers a controller destroyed before the delay
// ends.
std::shared_ptr<WorkItem> NativeLiveSpeechController::guarded_item(
    std::uint64_t generation, std::function<void(NativeLiveSpeechController&)> fn) {
  std::weak_ptr<NativeLiveSpeechController> weak = weak_from_this();
  return std::make_shared<WorkItem>([weak, generation, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self || !self->is_running_ || self->task_generation_ != generation) return;
    fn(*self);
  });
}

// Starts the first task and its replacements. It drops the old task's unreported text, so callers
// that may have some flush first. The microphone runs on meanwhile, and the next block goes to the
// new task.
void NativeLiveSpeechController::start_recognition_task_locked() {
  if (!is_running_ || !recognizer_) return;
  if (pause_timer_) pause_timer_->cancel();
  if (rotate_timer_) rotate_timer_->cancel();
  if (current_task_) {
    current_task_->end_audio();
    current_task_->cancel();
  }
  latest_full_transcript_.clear();
  // The new task's transcript starts from nothing, so the reported count must return to 0 with it;
  // the old count would hide its first characters.
  emitted_char_count_ = 0;
  const std::uint64_t g = ++task_generation_;

  std::weak_ptr<NativeLiveSpeechController> weak = weak_from_this();
  SerialQueue* queue = queue_.get();
  current_task_ = recognizer_->start_task(
      [weak, queue, g](std::optional<RecognitionResult> result, std::optional<std::string> error) {
        queue->async([weak, g, result = std::move(result), error = std::move(error)]() mutable {
          if (auto self = weak.lock())
            self->handle_result_locked(g, std::move(result), std::move(error));
        });
      });

  // This item replaces rotate_timer_ while it runs; the worker's own pointer keeps it alive until
  // it returns.
  rotate_timer_ = guarded_item(g, [](NativeLiveSpeechController& self) {
    self.flush_unemitted_delta_locked();
    self.start_recognition_task_locked();
  });
  queue_->after(options_.timing.rotate, rotate_timer_);
}

void NativeLiveSpeechController::handle_result_locked(std::uint64_t g,
                                                      std::optional<RecognitionResult> result,
                                                      std::optional<std::string> error) {
  if (!is_running_ || task_generation_ != g) return;
  if (result) {
    latest_full_transcript_ = result->transcript;
    const auto n = static_cast<std::int64_t>(graphemes::count(latest_full_transcript_));
    // The transcript is whole, not an increment. With 10 characters reported, 30 give a delta of
    // 20 and wait for a pause; 32 ending in a full stop give 22 and are flushed at once. If the
    // text got shorter, delta can be zero or negative, and then no pause is scheduled.
    const std::int64_t delta = n - emitted_char_count_;
    if (result->is_final) {
      flush_unemitted_delta_locked();
      start_recognition_task_locked();
      return;
    }
    if (delta < kSentenceChars) {
      if (delta >= 1) schedule_pause_flush_locked(g);
      return;
    }
    const std::string last = graphemes::last(latest_full_transcript_);
    const bool sentence_end =
        std::find(std::begin(kSentenceEnds), std::end(kSentenceEnds), last) != std::end(kSentenceEnds);
    if (sentence_end)
      flush_unemitted_delta_locked();
    else
      schedule_pause_flush_locked(g);
    return;
  }
  if (error) {
    flush_unemitted_delta_locked();
    if (is_running_) {
      // The delay keeps a recognizer that fails at once from being restarted in a tight loop.
      queue_->after(options_.timing.restart_after_error,
                    guarded_item(g, [](NativeLiveSpeechController& self) {
                      self.start_recognition_task_locked();
                    }));
    }
  }
}

// Scheduling again pushes the flush back: with the default timing, short partials at 0 s and 1 s
// give one flush at 2.25 s. The cancelled item stays in the queue until due and then does nothing.
void NativeLiveSpeechController::schedule_pause_flush_locked(std::uint64_t generation) {
  if (pause_timer_) pause_timer_->cancel();
  pause_timer_ = guarded_item(generation, [](NativeLiveSpeechController& self) {
    self.flush_unemitted_delta_locked();
  });
  queue_->after(options_.timing.pause_flush, pause_timer_);
}

void NativeLiveSpeechController::flush_unemitted_delta_locked() {
  if (pause_timer_) pause_timer_->cancel();
  // With 22 of 30 characters reported, the last 8 go out and the count becomes 30. A transcript
  // that has shrunk to the count or below sends nothing.
  const auto n = static_cast<std::int64_t>(graphemes::count(latest_full_transcript_));
  if (emitted_char_count_ >= n) return;
  const std::string delta =
      trim_text(graphemes::drop(latest_full_transcript_, static_cast<std::size_t>(emitted_char_count_)));
  // The count moves even when the rest is only white space, so those characters are not looked at
  // again. Count and bytes are settled before the callback runs.
  emitted_char_count_ = n;
  const std::uint64_t bytes = pending_scrubbed_bytes_;
  pending_scrubbed_bytes_ = 0;
  if (!delta.empty()) emit_utterance(delta, bytes);
}

// Ends the run from any state; parts that do not exist are skipped. The flush comes first because
// the lines below clear the transcript.
void NativeLiveSpeechController::stop_locked(bool flush_remaining) {
  if (flush_remaining) flush_unemitted_delta_locked();
  is_running_ = false;
  // Results and delayed items already queued carry the old number and will do nothing.
  ++task_generation_;
  if (pause_timer_) pause_timer_->cancel();
  if (rotate_timer_) rotate_timer_->cancel();
  pause_timer_.reset();
  rotate_timer_.reset();
  if (current_task_) {
    current_task_->end_audio();
    current_task_->cancel();
    current_task_.reset();
  }
  if (audio_engine_) {
    // The PulseAudio capture waits for its thread here. That does not deadlock with this queue, as
    // the capture callbacks add work and never wait for it.
    audio_engine_->stop();
    audio_engine_.reset();
  }
  recognizer_.reset();
  latest_full_transcript_.clear();
  emitted_char_count_ = 0;
  pending_scrubbed_bytes_ = 0;
}

void NativeLiveSpeechController::emit_utterance(const std::string& text,
                                                std::uint64_t scrubbed_bytes) {
  const std::string t = trim_text(text);
  if (!t.empty() && utterance_cb_) utterance_cb_(t, scrubbed_bytes);
}

// stop_locked leaves the callbacks in place, so an error can still be reported after it.
void NativeLiveSpeechController::emit_error(const std::string& code) {
  if (error_cb_) error_cb_(code);
}

}  // namespace platform
