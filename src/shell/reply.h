// The answer channel of one call from the page: resolved with a JSON value or rejected with an
// error (its text, and its kind when it has one).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace shell {

class Reply {
 public:
  // `sink(ok, text, kind)`: ok=true carries the value's compact JSON text, ok=false the error
  // text and the error's kind (an empty name for an error without one).
  using Sink = std::function<void(bool ok, std::string text, common::ErrorKind kind)>;

  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Only the first answer counts; a call is answered exactly once.
  void resolve(std::string json_text) const { answer(true, std::move(json_text)); }
  void reject(std::string error_text) const { answer(false, std::move(error_text)); }
  void reject(common::Error error) const {
    answer(false, std::move(error.text), std::move(error.kind));
  }
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, std::string text, common::ErrorKind kind = {}) const {
    if (state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(text), std::move(kind));
  }
  std::shared_ptr<State> state_;
};

}  // namespace shell
