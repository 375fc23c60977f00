// The answer channel of one call from the page: resolved with a JSON value or rejected with a text.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace shell {

class Reply {
 public:
  // `sink(ok, text)`: ok=true carries the value's compact JSON text, ok=false the error text.
  using Sink = std::function<void(bool ok, std::string text)>;

  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Only the first answer counts; a call is answered exactly once.
  void resolve(std::string json_text) const { answer(true, std::move(json_text)); }
  void reject(std::string error_text) const { answer(false, std::move(error_text)); }
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, std::string text) const {
    if (state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(text));
  }
  std::shared_ptr<State> state_;
};

}  // namespace shell
