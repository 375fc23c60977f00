// What the live companion reaches of the running core: the shared state, the live session and the
// page's events. The shell's application handle is one (the desktop window's and the browser
// bridge's), so the speech bridge can hold on to it without reaching up into the shell.
#pragma once

#include "common/event_sink.h"

namespace state {
class AppState;
}

namespace live_audio {

class LiveAudioManager;

// The page's events go through emit, the event sink's.
class LiveHost : public common::EventSink {
 public:
  // The shared objects, registered before the event loop starts and kept for the process.
  virtual state::AppState& app_state() = 0;
  virtual LiveAudioManager& live_audio() = 0;
};

}  // namespace live_audio
