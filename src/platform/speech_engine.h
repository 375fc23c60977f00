// What the native speech controller drives: a recognizer per locale whose tasks turn audio
// into a growing transcript, and a microphone that delivers copied blocks of samples.
// The Linux implementations are PocketSphinx (pocketsphinx_recognizer.h) and the PulseAudio
// simple API (pulse_capture.h); tests script both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One result of a recognition task: the whole transcript so far, or its last one.
struct RecognitionResult {
  std::string transcript;
  bool is_final = false;
};

// Called by a task with a result, or with an error text (a failed task), from any thread.
using RecognitionHandler =
    std::function<void(std::optional<RecognitionResult> result, std::optional<std::string> error)>;

class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  // Takes one block of 16 kHz mono samples. The task keeps no copy: the caller zeroes the
  // block once this returns.
  virtual void append_audio(const std::int16_t* samples, std::size_t count) = 0;
  // No more audio will come.
  virtual void end_audio() = 0;
  // Stops the task; nothing more is reported.
  virtual void cancel() = 0;
};

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // Recognition on this machine alone.
  virtual bool supports_on_device_recognition() const = 0;
  virtual std::unique_ptr<RecognitionTask> start_task(RecognitionHandler handler) = 0;
};

class RecognizerProvider {
 public:
  virtual ~RecognizerProvider() = default;
  // A recognizer for exactly this locale ("en-US"), or none.
  virtual std::shared_ptr<SpeechRecognizer> recognizer_for(const std::string& locale) = 0;
  // The system's locale in the same form ("zh-CN"), or empty text.
  virtual std::string system_locale() = 0;
};

struct CaptureOpenError {
  enum class Kind { device_unavailable, access_denied, failed };
  Kind kind = Kind::failed;
  std::string text;  // the library's description
};

// A block of samples copied out of a read buffer; zeroed when it is released.
struct SampleBlock {
  std::vector<std::int16_t> samples;
  SampleBlock() = default;
  explicit SampleBlock(std::vector<std::int16_t> s) : samples(std::move(s)) {}
  SampleBlock(SampleBlock&&) noexcept = default;
  SampleBlock& operator=(SampleBlock&&) = delete;
  ~SampleBlock();
  void scrub();
};

// Blocks of 16 kHz mono samples, already copied out of the read buffer, and the number of
// bytes that were zeroed in the read buffer.
using CaptureBlockFn = std::function<void(SampleBlock block, std::uint64_t bytes)>;
using CaptureFailureFn = std::function<void(std::string text)>;

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Connects to the default source.
  virtual std::optional<CaptureOpenError> open() = 0;
  // Starts reading on a thread of its own; the library's text when it cannot start.
  virtual std::optional<std::string> start(CaptureBlockFn on_block, CaptureFailureFn on_failure) = 0;
  // Ends the reading thread and releases the source; returns when both are done.
  virtual void stop() = 0;
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>()>;

}  // namespace platform
