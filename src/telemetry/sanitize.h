// Stripping secrets, local paths, e-mail addresses, titles and project names out of the free
// text and details of diagnostic events.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"

namespace telemetry {

// Names the user gave that must not leave the machine: project names become "<CASE>", document
// titles and original file names "<DOC>" (names shorter than 3 characters are not matched), the
// people of the redaction dictionary "<NAME>" (their whole names and each part of them) and its
// other entries "<REDACTED>". Every name is found in any case, composed or decomposed, with its
// diacritics or without (name_forms.h). `holds_text`, when set, tells whether a stretch of text
// stands in the project's own documents: such a stretch becomes "<TEXT>".
struct SensitiveNames {
  std::vector<std::string> cases = {};
  std::vector<std::string> docs = {};
  std::vector<std::string> people = {};
  std::vector<std::string> entries = {};
  std::function<bool(const std::string&)> holds_text = {};
};

// The project's own text, tokens, e-mail addresses, 《titles》, local and drive paths, the
// names; then cut to `max_chars` characters with "…" appended. Blank text gives "".
std::string sanitize_log_text(const std::string& text, std::size_t max_chars,
                              const SensitiveNames* names = nullptr);

// Strings sanitised (1200), arrays cut to 25, objects to their 30 smallest keys, and values
// under secret-looking keys replaced by "[REDACTED]".
common::Json sanitize_json_value(const common::Json& value, const SensitiveNames* names = nullptr);

// The ASCII letters and digits of `text`, at most `n` of them.
std::string take_ascii_alnum(const std::string& text, std::size_t n);

}  // namespace telemetry
