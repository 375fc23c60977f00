/*
 * Keeps a queue of PCM frames and a set of counters behind one mutex, and answers with copied
 * status snapshots, so callers never read live state. The helpers ending in _locked expect mu_ to
 * be held already; it is not recursive, so they must not lock it again. A transcription frame
 * passes through admit_and_take, which counts it as processed, and is reported as zeroed later
 * through count_scrubbed_frame. Audio from the native recognizer skips the queue and is only
 * counted.
 */
#include "live_audio/live_audio_manager.h"

#include "common/uuid.h"
#include "live_audio/native_bridge.h"
#include "live_audio/scrub.h"

namespace live_audio {

EphemeralPcmFrame& EphemeralPcmFrame::operator=(EphemeralPcmFrame&& other) noexcept {
  if (this != &other) {
    // The old bytes are zeroed before the vector move gives up their buffer. Without the
    // self-assignment check, this line would wipe the frame's own audio.
    scrub();
    bytes = std::move(other.bytes);
    seq = other.seq;
    sample_rate = other.sample_rate;
    channels = other.channels;
  }
  return *this;
}

EphemeralPcmFrame::~EphemeralPcmFrame() { scrub(); }

void EphemeralPcmFrame::scrub() { live_audio::scrub(bytes); }

common::OJson to_json(const LiveAudioStatus& s) {
  common::OJson j = common::OJson::object();
  j["active"] = s.active;
  j["session_id"] = s.session_id;
  j["case_id"] = s.case_id;
  j["buffered_frames"] = s.buffered_frames;
  j["processed_frames"] = s.processed_frames;
  j["zeroized_frames"] = s.zeroized_frames;
  j["zeroized_bytes"] = s.zeroized_bytes;
  j["zero_disk_files_written"] = s.zero_disk_files_written;
  return j;
}

std::string random_uuid_hex() { return common::uuid_hex(common::random_uuid_v4()); }

std::string new_session_id() { return "live_" + random_uuid_hex(); }

LiveAudioManager::LiveAudioManager() = default;

LiveAudioStatus LiveAudioManager::snapshot_locked() const {
  LiveAudioStatus s;
  s.active = active_;
  s.session_id = session_id_;
  s.case_id = case_id_;
  s.buffered_frames = frames_.size();
  s.processed_frames = processed_frames_;
  s.zeroized_frames = zeroized_frames_;
  s.zeroized_bytes = zeroized_bytes_;
  return s;
}

void LiveAudioManager::discard_queue_locked() {
  while (!frames_.empty()) {
    EphemeralPcmFrame& f = frames_.front();
    zeroized_frames_ += 1;
    zeroized_bytes_ += f.bytes.size();
    f.scrub();
    frames_.pop_front();
  }
}

LiveAudioStatus LiveAudioManager::start_session(const std::string& case_id) {
  // Made before locking, so the lock covers only the change of state.
  std::string id = new_session_id();
  std::lock_guard lock(mu_);
  discard_queue_locked();
  active_ = true;
  session_id_ = std::move(id);
  case_id_ = case_id;
  // Numbering and the processed count restart with the session; the zeroized totals carry on
  // across sessions.
  next_seq_ = 1;
  processed_frames_ = 0;
  return snapshot_locked();
}

LiveAudioStatus LiveAudioManager::stop_session() {
  // Not under the lock: the recognizer's last utterance is counted on another thread through
  // record_native_frame_scrubbed while this waits.
  native_speech_bridge::stop();
  std::lock_guard lock(mu_);
  discard_queue_locked();
  active_ = false;
  return snapshot_locked();
}

LiveAudioStatus LiveAudioManager::record_native_frame_scrubbed(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  processed_frames_ += 1;
  zeroized_frames_ += 1;
  zeroized_bytes_ += bytes;
  return snapshot_locked();
}

LiveAudioStatus LiveAudioManager::status() const {
  std::lock_guard lock(mu_);
  return snapshot_locked();
}

std::optional<EphemeralPcmFrame> LiveAudioManager::admit_and_take(EphemeralPcmFrame frame) {
  std::lock_guard lock(mu_);
  // With 24 frames waiting, one is scrubbed and dropped, the new one brings the queue back to 24,
  // and the take below leaves 23.
  while (frames_.size() >= kFrameQueueCapacity) {
    EphemeralPcmFrame& f = frames_.front();
    zeroized_frames_ += 1;
    zeroized_bytes_ += f.bytes.size();
    f.scrub();
    frames_.pop_front();
  }
  // Stamped under the same lock as the append, so queue order and sequence order agree.
  frame.seq = next_seq_++;
  frames_.push_back(std::move(frame));
  if (frames_.empty()) return std::nullopt;
  EphemeralPcmFrame taken = std::move(frames_.front());
  frames_.pop_front();
  processed_frames_ += 1;
  return taken;
}

void LiveAudioManager::count_scrubbed_frame(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  zeroized_frames_ += 1;
  zeroized_bytes_ += bytes;
}

}  // namespace live_audio
