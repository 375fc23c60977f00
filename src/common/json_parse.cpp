/*
 * Puts one bracket-counting pass in front of the nlohmann parser, so too deep text is turned away
 * before any value is built. The parse_ functions throw on it; the try_parse_ ones return a
 * discarded value, which callers must test for.
 */
#include "common/json_parse.h"

namespace common {
namespace {

// Uses the library's own exception type, so one catch covers malformed and too deep text.
[[noreturn]] void throw_too_deep(const std::string& what) {
  throw Json::parse_error::create(101, 0, what, nullptr);
}

}  // namespace

std::optional<std::string> json_nesting_fault(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With the limit at 256, the 257th open bracket is the first refused.
        if (++depth > kMaxJsonDepth) {
          return "JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层";
        }
        break;
      case ']':
      case '}':
        // Keeps a stray closing bracket from wrapping the unsigned depth; the parser refuses such
        // text afterwards.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

Json parse_json(std::string_view text) {
  if (auto fault = json_nesting_fault(text)) throw_too_deep(*fault);
  return Json::parse(text);
}

OJson parse_ordered_json(std::string_view text) {
  if (auto fault = json_nesting_fault(text)) throw_too_deep(*fault);
  return OJson::parse(text);
}

Json parse_json(std::string_view text, const Json::parser_callback_t& callback) {
  if (auto fault = json_nesting_fault(text)) throw_too_deep(*fault);
  return Json::parse(text, callback);
}

Json try_parse_json(std::string_view text, const Json::parser_callback_t& callback) {
  if (json_nesting_fault(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, callback, false);
}

Json try_parse_json(std::string_view text) {
  if (json_nesting_fault(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

OJson try_parse_ordered_json(std::string_view text) {
  if (json_nesting_fault(text)) return OJson(OJson::value_t::discarded);
  return OJson::parse(text, nullptr, false);
}

}  // namespace common
