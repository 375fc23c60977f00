/*
 * Runs a child to its end and returns its standard output as plain text, and reads typed fields
 * out of a JSON reply. The runner turns a failed start, wait or exit, or an overrun time bound,
 * into an error and does not interpret the output. ReplyFields keeps the first error it meets, and
 * its readers then return empty values, so a caller can read several fields in a row and check for
 * failure once afterwards.
 */
#include "sidecar/one_shot.h"

#include <limits>
#include <utility>

#include "sidecar/python_error.h"

namespace sidecar {

common::Result<std::string> run_one_shot(proc_util::Command command,
                                         const OneShotMessages& messages) {
  const std::optional<std::string> no_input;
  return run_one_shot(std::move(command), no_input, messages);
}

common::Result<std::string> run_one_shot(proc_util::Command command,
                                         const std::optional<std::string>& input,
                                         const OneShotMessages& m) {
  command.in = input ? proc_util::Stdio::kPipe : proc_util::Stdio::kNull;
  command.out = proc_util::Stdio::kPipe;
  command.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(command);
  // Only adds words to the starter's failure; unlike run_json_call, it does not assign
  // engine.start_failed.
  if (!child) return common::with_words(m.start_failed + ": ", child.failure());
  auto done = proc_util::finish_within(
      *child, input ? std::string_view(*input) : std::string_view(), m.time_bound);
  if (!done) return common::with_words(m.wait_failed + ": ", done.failure());
  if (done->timed_out) return timed_out(m.exit_failed, m.time_bound);
  if (!done->status.success()) {
    std::string err = state::utf8_lossy(done->err);
    return engine_failed(m.exit_failed, m.condense_stderr
                                            ? format_clean_python_error(m.exit_failed, err)
                                            : m.exit_failed + ": " + state::trim_ws(err));
  }
  // Not trimmed, so a trailing line feed from the child reaches the caller.
  return state::utf8_lossy(done->out);
}

namespace {

const char* kind_of(const common::Json& v) {
  switch (v.type()) {
    case common::Json::value_t::null:
      return "null";
    case common::Json::value_t::boolean:
      return "boolean";
    case common::Json::value_t::string:
      return "string";
    case common::Json::value_t::number_integer:
    case common::Json::value_t::number_unsigned:
      return "integer";
    case common::Json::value_t::number_float:
      return "floating point";
    case common::Json::value_t::array:
      return "sequence";
    case common::Json::value_t::object:
      return "map";
    // Binary and discarded values end up here.
    default:
      return "value";
  }
}

}  // namespace

// A null under "done" where a count is wanted gives: invalid type: null, expected u64 at key
// `done`.
std::string reply_type_error(const common::Json& found, std::string_view expected,
                             std::string_view key) {
  std::string t =
      std::string("invalid type: ") + kind_of(found) + ", expected " + std::string(expected);
  if (!key.empty()) t += " at key `" + std::string(key) + "`";
  return t;
}

const common::Json* ReplyFields::field(const char* key) {
  if (!ok()) return nullptr;
  if (!obj_.is_object()) {
    fail(reply_type_error(obj_, "a map", ""));
    return nullptr;
  }
  auto it = obj_.find(key);
  if (it == obj_.end()) {
    fail(std::string("missing field `") + key + "`");
    return nullptr;
  }
  // A key that is present with a null value counts as found; the typed reader then rejects it by
  // type.
  return &*it;
}

void ReplyFields::fail(std::string why) {
  // Later failures are ignored, so the message names the first field that went wrong.
  if (error_.empty()) error_ = std::move(why);
}

std::string ReplyFields::text(const char* key) {
  const common::Json* v = field(key);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    fail(reply_type_error(*v, "a string", key));
    return {};
  }
  return v->get<std::string>();
}

std::uint64_t ReplyFields::count(const char* key) {
  const common::Json* v = field(key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, so a signed one is taken as negative: 7
  // is accepted above, -1 is an invalid value here, and 7.0 falls through to the type error.
  if (v->is_number_integer()) {
    fail("invalid value: negative integer, expected u64 at key `" + std::string(key) + "`");
    return 0;
  }
  fail(reply_type_error(*v, "u64", key));
  return 0;
}

std::vector<std::string> ReplyFields::text_list(const char* key) {
  const common::Json* v = field(key);
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (!v->is_array()) {
    fail(reply_type_error(*v, "a sequence of strings", key));
    return out;
  }
  for (const auto& e : *v) {
    if (!e.is_string()) {
      fail(reply_type_error(e, "a string", key));
      // Drops what was already collected: ["a", 1] yields an empty list, not a partial one.
      return {};
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace sidecar
