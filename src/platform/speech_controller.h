// The native speech controller: listens to the microphone, streams the audio into recognition
// tasks, cuts the growing transcript into utterances by pause and sentence rules, replaces the
// task every 48 seconds and after errors, and reports utterances and error codes.
//
// Every field is touched only on the controller's serial queue. Results, audio blocks and
// delayed work arrive there as work items; the delayed ones and the results carry the task
// generation they were made for and do nothing once it has moved on or the run has stopped.
// Characters are grapheme clusters. Nothing is written to disk; audio blocks are zeroed once
// the recognizer has read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_queue.h"
#include "platform/speech_engine.h"

namespace platform {

class NativeLiveSpeechController
    : public std::enable_shared_from_this<NativeLiveSpeechController> {
 public:
  using UtteranceFn = std::function<void(const std::string& text, std::uint64_t scrubbed_bytes)>;
  using ErrorFn = std::function<void(const std::string& code)>;

  struct Timing {
    std::chrono::nanoseconds pause_flush = std::chrono::milliseconds(1250);
    std::chrono::nanoseconds rotate = std::chrono::seconds(48);
    std::chrono::nanoseconds restart_after_error = std::chrono::milliseconds(350);
  };

  struct Options {
    std::string label = "dev.korvath.vantrel.live_speech";
    SerialQueue::ClockKind clock = SerialQueue::ClockKind::real_time;
    std::shared_ptr<RecognizerProvider> provider;
    AudioCaptureFactory capture;
    Timing timing;
  };

  static std::shared_ptr<NativeLiveSpeechController> create(Options options);
  ~NativeLiveSpeechController();

  // Queues a start (an earlier run is stopped without reporting its text) and returns.
  void start(std::string locale_identifier, bool require_on_device, UtteranceFn on_utterance,
             ErrorFn on_error);
  // Stops on the queue, reporting the text not yet reported first; returns when done.
  void stop();

  SerialQueue& queue() { return *queue_; }

  // Characters of a new partial result that are reported without waiting for a pause, when
  // the transcript ends a sentence.
  static constexpr std::int64_t kSentenceChars = 22;

 private:
  explicit NativeLiveSpeechController(Options options);

  void start_locked(std::string locale, bool require_on_device, UtteranceFn on_utterance,
                    ErrorFn on_error);
  void stop_locked(bool flush_remaining);
  void launch_locked();
  void start_recognition_task_locked();
  void flush_unemitted_delta_locked();
  void schedule_pause_flush_locked(std::uint64_t generation);
  void handle_result_locked(std::uint64_t generation, std::optional<RecognitionResult> result,
                            std::optional<std::string> error);
  void handle_audio_locked(SampleBlock block, std::uint64_t bytes);
  void handle_capture_failure_locked(std::uint64_t capture_run, const std::string& text);
  void emit_utterance(const std::string& text, std::uint64_t scrubbed_bytes);
  void emit_error(const std::string& code);
  std::shared_ptr<SpeechRecognizer> choose_recognizer_locked();
  // A delayed item that runs `fn` on the queue only while `generation` is current.
  std::shared_ptr<WorkItem> guarded_item(std::uint64_t generation,
                                         std::function<void(NativeLiveSpeechController&)> fn);

  Options options_;
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<AudioCapture> audio_engine_;
  std::shared_ptr<SpeechRecognizer> recognizer_;
  std::unique_ptr<RecognitionTask> current_task_;
  bool is_running_ = false;
  bool on_device_only_ = false;
  std::string locale_id_ = "zh-CN";
  UtteranceFn utterance_cb_;
  ErrorFn error_cb_;
  std::string latest_full_transcript_;
  std::int64_t emitted_char_count_ = 0;
  std::uint64_t pending_scrubbed_bytes_ = 0;
  std::shared_ptr<WorkItem> pause_timer_;
  std::shared_ptr<WorkItem> rotate_timer_;
  std::uint64_t task_generation_ = 0;
  std::uint64_t capture_runs_ = 0;
};

// The language part of a locale ("zh" of "zh-CN", "en" of "en_US.UTF-8"), lower-cased.
std::string locale_language(const std::string& locale);
// The recognizers tried for `locale`, in order: the locale, the system's, "zh-CN", "en-US";
// repeats and locales of another language left out.
std::vector<std::string> recognizer_fallback_chain(const std::string& locale,
                                                   const std::string& system_locale);

}  // namespace platform
