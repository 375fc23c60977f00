// One-shot sidecar calls whose reply is one JSON record, read strictly: every field required,
// no field twice, counts as non-negative integers, nothing after the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "proc_util/process.h"
#include "sidecar/engine_errors.h"

namespace sidecar {

// The messages of one call's failures; each is followed by ": " and the cause.
struct OneShotMessages {
  std::string start_failed;
  std::string wait_failed;
  std::string exit_failed;
  // The failed exit's standard error condensed (format_clean_python_error) instead of whole.
  bool condense_stderr = false;
  // A child still running after this long is ended with all it started (engine.timed_out,
  // named by `exit_failed`).
  std::chrono::seconds time_bound = kDefaultCallBound;
};

// Starts the command with standard input from `input` (a pipe that gets the text and is closed;
// none: the null device) and both outputs piped, feeding and reading in one loop so that no
// amount of text on any side can stall it. Answers the whole standard output, decoded as UTF-8
// with invalid sequences replaced and not trimmed, when the child exited with status 0.
common::Result<std::string> run_one_shot(proc_util::Command command,
                                         const std::optional<std::string>& input,
                                         const OneShotMessages& messages);
// As above, with standard input from the null device.
common::Result<std::string> run_one_shot(proc_util::Command command,
                                         const OneShotMessages& messages);

// Reading the fields of a reply object. The first fault is kept and reported once; the texts
// name the field and the types but never repeat a value, which may be confidential.
class ReplyFields {
 public:
  explicit ReplyFields(const common::Json& object) : obj_(object) {}

  std::string text(const char* key);
  std::uint64_t count(const char* key);
  std::vector<std::string> text_list(const char* key);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The first fault as the error the caller answers (it has no kind of its own).
  common::Error failure() const { return common::Error{error_}; }

 private:
  const common::Json* field(const char* key);
  void fail(std::string why);
  const common::Json& obj_;
  std::string error_;
};

// "invalid type: <kind>, expected <what>[ at key `<key>`]", without the value itself.
std::string reply_type_error(const common::Json& found, std::string_view expected,
                             std::string_view key);

// The decoded standard output trimmed and read as one record with `reader`
// (const Json& -> Result<T>). A fault gives "{label}: {description}", followed by
// " ({whole standard output})" when `quote_output` is set: an engine.unreadable_reply with
// `label` as its step, unless the reader's failure has a kind of its own.
template <class T, class Reader>
common::Result<T> read_reply(const std::string& output, Reader reader, std::string_view label,
                             bool quote_output);

// A call's failure with the caller's `kind` (an enum with `error_kind_name` beside it): the text
// as it was written ("启动…失败: …", "…失败: {standard error}"), what followed its first ": " as
// the field "detail". A failure that has a kind already (a busy database) is handed on unchanged,
// but for the engine's failure as such (engine.failed), which this words as the caller's.
template <class Kind>
requires std::is_enum_v<Kind> common::Error kinded_failure(Kind kind, common::Error failure) {
  if (has_own_kind(failure)) return failure;
  const auto colon = failure.text.find(": ");
  std::string detail = colon == std::string::npos ? failure.text : failure.text.substr(colon + 2);
  return common::kinded_error(kind, std::move(failure.text), {{"detail", std::move(detail)}});
}

}  // namespace sidecar

#include "sidecar/one_shot_inl.h"
