/*
 * Parses one JSON value and turns parser exceptions into error results. A callback notes key names
 * while the parser runs, and a repeat is reported only after the parse has succeeded, so a syntax
 * fault comes first.
 */
#include "common/strict_json.h"

#include "common/json_parse.h"

#include <exception>
#include <set>
#include <string>
#include <vector>

namespace common {
namespace {

// "…; last read: '<input>'; expected …" without the quoted input.
std::string without_last_read(std::string text) {
  const std::string marker = "; last read: '";
  auto start = text.find(marker);
  if (start == std::string::npos) return text;
  auto rest = text.find("'; expected ", start + marker.size());
  if (rest == std::string::npos) return text.substr(0, start);
  // Starting at `rest + 1` skips the closing quote, so "x; last read: 'ab'; expected y" becomes
  // "x; expected y".
  return text.substr(0, start) + text.substr(rest + 1);
}

}  // namespace

Result<Json> parse_strict_json(std::string_view text, bool quote_input) {
  if (auto fault = json_nesting_fault(text)) return Error{*fault};
  // One set of names for each object still open, innermost last: {"a":{"a":1}} passes because the
  // inner "a" goes into its own set, while {"a":1,"a":2} is a repeat.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  Json value;
  try {
    value = Json::parse(text, [&](int, Json::parse_event_t ev, Json& v) {
      switch (ev) {
        case Json::parse_event_t::object_start:
          open_objects.emplace_back();
          break;
        case Json::parse_event_t::object_end:
          if (!open_objects.empty()) open_objects.pop_back();
          break;
        case Json::parse_event_t::key:
          if (!open_objects.empty() && !open_objects.back().insert(v.get<std::string>()).second &&
              duplicate.empty())
            duplicate = v.get<std::string>();
          break;
        default:
          break;
      }
      // True keeps the value just parsed.
      return true;
    });
  } catch (const std::exception& e) {
    return Error{quote_input ? std::string(e.what()) : without_last_read(e.what())};
  }
  if (!duplicate.empty()) {
    return Error{quote_input ? "duplicate field `" + duplicate + "`" : "duplicate field"};
  }
  return value;
}

}  // namespace common
