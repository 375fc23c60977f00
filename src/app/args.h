// Reading a command's arguments from the page's JSON object: one reader per argument type.
// A reader answers the value or the argument error, which names the command and the key and,
// for an unreadable value, the reason. Extra keys of the object are never looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/routing.h"

namespace app::args {

common::Result<std::string> text(const common::Json& args, std::string_view command,
                                 std::string_view key);
common::Result<std::optional<std::string>> opt_text(const common::Json& args,
                                                    std::string_view command, std::string_view key);
// An id of a record of ours (a project, document, card, plan…): a text of at most kMaxIdBytes
// bytes with no control character. Anything longer or holding one could never name a record, so
// it is refused here, before a database is read or a child is started with it on its command line.
inline constexpr std::size_t kMaxIdBytes = 256;
common::Result<std::string> id(const common::Json& args, std::string_view command,
                               std::string_view key);
common::Result<std::optional<std::string>> opt_id(const common::Json& args,
                                                  std::string_view command, std::string_view key);
common::Result<bool> boolean(const common::Json& args, std::string_view command,
                             std::string_view key);
common::Result<std::optional<bool>> opt_boolean(const common::Json& args, std::string_view command,
                                                std::string_view key);
common::Result<std::int64_t> i64(const common::Json& args, std::string_view command,
                                 std::string_view key);
common::Result<std::optional<std::int64_t>> opt_i64(const common::Json& args,
                                                    std::string_view command, std::string_view key);
// A page number: an integer of 1 or more.
common::Result<std::int64_t> page_no(const common::Json& args, std::string_view command,
                                     std::string_view key);
common::Result<std::optional<std::int64_t>> opt_page_no(const common::Json& args,
                                                        std::string_view command,
                                                        std::string_view key);
common::Result<std::uint32_t> u32(const common::Json& args, std::string_view command,
                                  std::string_view key);
common::Result<std::optional<std::uint32_t>> opt_u32(const common::Json& args,
                                                     std::string_view command,
                                                     std::string_view key);
common::Result<std::uint16_t> u16(const common::Json& args, std::string_view command,
                                  std::string_view key);
common::Result<std::optional<std::uint16_t>> opt_u16(const common::Json& args,
                                                     std::string_view command,
                                                     std::string_view key);
common::Result<std::vector<std::string>> text_list(const common::Json& args,
                                                   std::string_view command, std::string_view key);
// Free JSON: any value, passed on as it came (null included for the required form).
common::Result<common::Json> json(const common::Json& args, std::string_view command,
                                  std::string_view key);
common::Result<std::optional<common::Json>> opt_json(const common::Json& args,
                                                     std::string_view command,
                                                     std::string_view key);
// A JSON array, passed on as it came; anything else is refused as the wrong type.
common::Result<common::Json> json_list(const common::Json& args, std::string_view command,
                                       std::string_view key);
// The same, or none when absent or null.
common::Result<std::optional<common::Json>> opt_json_list(const common::Json& args,
                                                          std::string_view command,
                                                          std::string_view key);

// The argument errors, of kind app.invalid_args (fields "command", "arg", "detail"), and their
// texts, kept in one place.
common::Error missing(std::string_view command, std::string_view key);
common::Error invalid(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_text(std::string_view command, std::string_view key);
std::string invalid_text(std::string_view command, std::string_view key, std::string_view reason);

// The value under `key`, or nullptr when the key is absent (or `args` is not an object).
const common::Json* find(const common::Json& args, std::string_view key);

// A record read by its own reader (`Reader`: const Json& -> Result<T>).
template <class T, class Reader>
common::Result<T> record(const common::Json& args, std::string_view command, std::string_view key,
                         Reader reader) {
  const common::Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  common::Result<T> r = reader(*v);
  if (!r.ok()) return shell::invalid_args(command, key, "", r.failure());
  return r;
}

// A list of records, each read by the record's reader.
template <class T, class Reader>
common::Result<std::vector<T>> record_list(const common::Json& args, std::string_view command,
                                           std::string_view key, Reader reader) {
  const common::Json* v = find(args, key);
  if (v == nullptr) return missing(command, key);
  if (!v->is_array())
    return invalid(command, key,
                   std::string("expected an array of objects, found ") + v->type_name());
  std::vector<T> out;
  out.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    common::Result<T> r = reader((*v)[i]);
    if (!r.ok()) {
      return shell::invalid_args(command, key, "element " + std::to_string(i) + ": ", r.failure());
    }
    out.push_back(std::move(r.value()));
  }
  return out;
}

}  // namespace app::args
