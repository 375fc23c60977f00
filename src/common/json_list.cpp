/*
 * Reads JSON text into strings, all or nothing: one element of another type, or a parse failure,
 * discards even those already collected.
 */
#include "common/json_list.h"

#include <exception>

#include "common/json.h"
#include "common/json_parse.h"

namespace common {

std::vector<std::string> json_string_list(std::string_view text) {
  std::vector<std::string> out;
  try {
    const auto v = parse_json(text);
    if (!v.is_array()) return {};
    for (const auto& e : v) {
      if (!e.is_string()) return {};
      out.push_back(e.get<std::string>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace common
