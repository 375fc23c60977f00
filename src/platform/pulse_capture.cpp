/*
 * Records the microphone through PulseAudio functions looked up at run time rather than linked.
 * open() connects the stream, start() gives it to a reader thread, and stop() ends that thread and
 * frees the stream, so the calls go in that order and a new run needs open() again. The reader
 * hands its blocks, or a read failure, to the callbacks on its own thread; stopping_ is the flag
 * it shares with the caller.
 */
#include "platform/pulse_capture.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <string.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/shared_library.h"

namespace platform {
namespace {

// The client library's functions, opened with the first capture.
struct PulseApi {
  decltype(&pa_simple_new) simple_new = nullptr;
  decltype(&pa_simple_read) simple_read = nullptr;
  decltype(&pa_simple_free) simple_free = nullptr;
  decltype(&pa_strerror) strerror = nullptr;
  std::string error;
  bool ok() const { return simple_new && simple_read && simple_free && strerror; }
};

// The lookups run once, at the first call, and other threads wait for that initializer. The table
// is kept even when a function is missing, so a failed load is not tried again.
const PulseApi& pulse_api() {
  static const PulseApi api = [] {
    static SharedLibrary simple("libpulse-simple.so.0");
    static SharedLibrary pulse("libpulse.so.0");
    PulseApi a;
    simple.bind(a.simple_new, "pa_simple_new");
    simple.bind(a.simple_read, "pa_simple_read");
    simple.bind(a.simple_free, "pa_simple_free");
    pulse.bind(a.strerror, "pa_strerror");
    if (!a.ok()) a.error = simple.error().empty() ? pulse.error() : simple.error();
    return a;
  }();
  return api;
}

class PulseCapture : public AudioCapture {
 public:
  ~PulseCapture() override { stop(); }

  std::optional<CaptureOpenError> open() override {
    const PulseApi& pa = pulse_api();
    if (!pa.ok()) {
      CaptureOpenError e;
      e.kind = CaptureOpenError::Kind::device_unavailable;
      e.text = "the PulseAudio client library could not be loaded: " + pa.error;
      return e;
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = 16000;
    spec.channels = 1;
    // 4,096 frames of 2 bytes ask for 8,192-byte fragments, about 256 ms at 16 kHz. The -1 fields
    // leave the choice to the server.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(kCaptureBlockFrames * sizeof(std::int16_t));
    int error = 0;
    // Server and source come from the usual places (PULSE_SERVER, PULSE_SOURCE, client.conf).
    stream_ = pa.simple_new(nullptr, "Vantrel", PA_STREAM_RECORD, nullptr, "live companion", &spec,
                            nullptr, &attr, &error);
    if (stream_ != nullptr) return std::nullopt;
    CaptureOpenError e;
    e.text = pa.strerror(error);
    // The kind decides which code the controller reports; the text is added to that code only for
    // failed.
    switch (error) {
      case PA_ERR_CONNECTIONREFUSED:
      case PA_ERR_INVALIDSERVER:
      case PA_ERR_NOENTITY:
      case PA_ERR_CONNECTIONTERMINATED:
      case PA_ERR_TIMEOUT:
        e.kind = CaptureOpenError::Kind::device_unavailable;
        break;
      case PA_ERR_ACCESS:
      case PA_ERR_AUTHKEY:
        e.kind = CaptureOpenError::Kind::access_denied;
        break;
      default:
        e.kind = CaptureOpenError::Kind::failed;
        break;
    }
    return e;
  }

  std::optional<std::string> start(CaptureBlockFn on_block, CaptureFailureFn on_failure) override {
    if (stream_ == nullptr) return std::string("the source is not open");
    // Cleared before the thread starts, or read_loop would return at once after an earlier stop().
    stopping_ = false;
    try {
      thread_ =
          std::thread([this, on_block = std::move(on_block), on_failure = std::move(on_failure)] {
            read_loop(on_block, on_failure);
          });
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

  // The thread must be joined before the stream is freed, as it may still be inside simple_read.
  // The flag is looked at between reads, so the join can last as long as the read in progress.
  // With stream_ null afterwards, a second call, such as the destructor's, does nothing.
  void stop() override {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) {
      pulse_api().simple_free(stream_);
      stream_ = nullptr;
    }
  }

 private:
  void read_loop(const CaptureBlockFn& on_block, const CaptureFailureFn& on_failure) {
    std::int16_t buffer[kCaptureBlockFrames];
    constexpr std::size_t kBytes = sizeof buffer;
    while (!stopping_) {
      int error = 0;
      if (pulse_api().simple_read(stream_, buffer, kBytes, &error) < 0) {
        explicit_bzero(buffer, kBytes);
        // A read that fails while stopping is not reported.
        if (!stopping_) on_failure(pulse_api().strerror(error));
        return;
      }
      std::vector<std::int16_t> copy(buffer, buffer + kCaptureBlockFrames);
      explicit_bzero(buffer, kBytes);
      on_block(SampleBlock(std::move(copy)), kBytes);
    }
    explicit_bzero(buffer, kBytes);
  }

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioCapture> make_pulse_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace platform
