// Where a job pushes the page's events ("import-progress", "chat-event", "analysis-event"): the
// shell's application handle is one, and a job needs no more of the shell than this.
#pragma once

#include <string>

namespace common {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Pushes an event to every listener of the page; failures are ignored.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace common
