// The live lecture companion's one process-wide session object: the current session's id and
// project, a small in-memory queue of PCM frames and the scrub counters. Audio never leaves
// memory: every frame is overwritten with zeros before its memory is released, and what was
// zeroed is counted so that the interface can show it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace live_audio {

// One frame of PCM16 little-endian samples. Destroying it zeroes its bytes first.
struct EphemeralPcmFrame {
  std::vector<std::uint8_t> bytes;
  std::uint64_t seq = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  EphemeralPcmFrame() = default;
  EphemeralPcmFrame(EphemeralPcmFrame&&) noexcept = default;
  EphemeralPcmFrame& operator=(EphemeralPcmFrame&& other) noexcept;
  EphemeralPcmFrame(const EphemeralPcmFrame&) = delete;
  EphemeralPcmFrame& operator=(const EphemeralPcmFrame&) = delete;
  ~EphemeralPcmFrame();

  // Overwrites every byte with zeros (the length is kept).
  void scrub();
};

struct LiveAudioStatus {
  bool active = false;
  std::string session_id;
  std::string case_id;
  std::uint64_t buffered_frames = 0;
  std::uint64_t processed_frames = 0;
  std::uint64_t zeroized_frames = 0;
  std::uint64_t zeroized_bytes = 0;
  bool zero_disk_files_written = true;
};

// The status object, its keys in their fixed order.
common::OJson to_json(const LiveAudioStatus& status);

// Room kept for queued frames; at this many the oldest is dropped.
inline constexpr std::size_t kFrameQueueCapacity = 24;

class LiveAudioManager {
 public:
  LiveAudioManager();
  LiveAudioManager(const LiveAudioManager&) = delete;
  LiveAudioManager& operator=(const LiveAudioManager&) = delete;

  // Scrubs the queue and opens a new session for `case_id` (taken as given).
  LiveAudioStatus start_session(const std::string& case_id);
  // Stops the native recognizer first (its last words may still be counted), then scrubs the
  // queue and marks the session inactive; the ids and counters keep their values.
  LiveAudioStatus stop_session();
  // Counts one native audio chunk that the speech bridge has already copied and zeroed.
  LiveAudioStatus record_native_frame_scrubbed(std::uint64_t bytes);
  LiveAudioStatus status() const;

  // The transcription's queue step, under one lock hold: drops (and scrubs) the oldest frames
  // while the queue is full, stamps `frame` with the next sequence number, appends it and takes
  // the oldest frame out again, counted as processed.
  std::optional<EphemeralPcmFrame> admit_and_take(EphemeralPcmFrame frame);
  // Counts a frame whose derived buffers were zeroed after its request was sent.
  void count_scrubbed_frame(std::uint64_t bytes);

 private:
  LiveAudioStatus snapshot_locked() const;
  void discard_queue_locked();

  mutable std::mutex mu_;
  std::string session_id_;
  std::string case_id_;
  std::deque<EphemeralPcmFrame> frames_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t processed_frames_ = 0;
  std::uint64_t zeroized_frames_ = 0;
  std::uint64_t zeroized_bytes_ = 0;
  bool active_ = false;
};

// "live_" and the 32 lower-case hexadecimal digits of a fresh random version-4 UUID.
std::string new_session_id();
// The 32 lower-case hexadecimal digits of a fresh random version-4 UUID.
std::string random_uuid_hex();

}  // namespace live_audio
