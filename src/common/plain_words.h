// The table of plain words for failed model calls (runtime/core/plain_errors.json), compiled in.
// The sidecar reads the same file; the core's own model calls and the condensing of a sidecar's
// standard error read it here.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace common {

// {"raw_texts": [[needle, kind], ...], "texts": {key: {"zh", "en", "ja"}}}.
const Json& plain_words_table();

// The text of `key` in `lang` ("zh", "en" or "ja"; anything else counts as "zh").
std::string plain_words(std::string_view key, std::string_view lang);

// True for a line that is the detail line of a worded failure ("详情：…", "Details: …", "詳細：…").
bool is_plain_detail_line(std::string_view line);

}  // namespace common
