// Reading JSON text, wherever it comes from (the page's calls, the stand-in's output, files,
// answers of other services): every reader in the core goes through these, so no value deeper
// than kMaxJsonDepth ever exists in memory, and no recursive copy, comparison or dump of one
// can run out of stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace common {

// Arrays and objects inside each other, counted from the outermost one as 1.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The refusal for text that nests deeper than kMaxJsonDepth, or none. A single pass over the
// text that counts brackets outside strings: for text the parser accepts this is exactly the
// nesting it would build, and for text it refuses it never says less.
std::optional<std::string> json_nesting_fault(std::string_view text);

// Json::parse(text): throws Json::parse_error for malformed text and for text that nests too
// deep (whose message is json_nesting_fault's).
Json parse_json(std::string_view text);
OJson parse_ordered_json(std::string_view text);
// The same with the parser's callback (which sees every event of text within the limit).
Json parse_json(std::string_view text, const Json::parser_callback_t& callback);

// Json::parse(text, nullptr, false): a discarded value for malformed or too deeply nested text.
Json try_parse_json(std::string_view text);
OJson try_parse_ordered_json(std::string_view text);
Json try_parse_json(std::string_view text, const Json::parser_callback_t& callback);

}  // namespace common
