// The live lecture companion's shared object. Registered at start-up in its idle state; the
// sessions it manages arrive with the live companion.
#pragma once

#include <mutex>

namespace live_audio {

class LiveAudioManager {
 public:
  LiveAudioManager() = default;
  LiveAudioManager(const LiveAudioManager&) = delete;
  LiveAudioManager& operator=(const LiveAudioManager&) = delete;

  bool is_idle() const {
    std::lock_guard lock(mu_);
    return idle_;
  }

 private:
  mutable std::mutex mu_;
  bool idle_ = true;
};

}  // namespace live_audio
