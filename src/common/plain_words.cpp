/*
 * Looks up texts by key and language in a JSON table built into the program, which is parsed on
 * first use and shared by later calls.
 */
#include "common/plain_words.h"

#include "common/json_parse.h"
#include "common/text.h"

namespace common {
namespace {

constexpr std::string_view kPlainWordsJson =
#include "plain_errors.inc"
    ;

std::string plain_lang(std::string_view lang) {
  const std::string text = ascii_lower(trim_ascii(lang));
  // A prefix is enough: "EN-us" gives "en".
  for (const char* code : {"zh", "en", "ja"})
    if (text.rfind(code, 0) == 0) return code;
  return "zh";
}

}  // namespace

const Json& plain_words_table() {
  static const Json parsed = parse_json(kPlainWordsJson);
  return parsed;
}

std::string plain_words(std::string_view key, std::string_view lang) {
  // `at` throws for a key the table lacks.
  return plain_words_table().at("texts").at(std::string(key)).at(plain_lang(lang)).get<std::string>();
}

bool is_plain_detail_line(std::string_view line) {
  for (const auto& [lang, text] : plain_words_table().at("texts").at("detail").items()) {
    const std::string form = text.get<std::string>();
    const std::string label = form.substr(0, form.find("{detail}"));
    // An empty label is passed over, since it would match every line.
    if (!label.empty() && line.substr(0, label.size()) == label) return true;
  }
  return false;
}

}  // namespace common
