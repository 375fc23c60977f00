// What the live companion reaches of the running core: the shared state, the live session and the
// page's events. The shell's application handle is one (the desktop window's and the browser
// bridge's), so the speech bridge can hold on to it without reaching up into the shell.
#pragma once

#include <string>

namespace state {
class AppState;
}

namespace live_audio {

class LiveAudioManager;

class LiveHost {
 public:
  virtual ~LiveHost() = default;

  // The shared objects, registered before the event loop starts and kept for the process.
  virtual state::AppState& app_state() = 0;
  virtual LiveAudioManager& live_audio() = 0;

  // Pushes an event to every listener of the page; failures are ignored.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace live_audio
