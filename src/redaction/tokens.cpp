/*
 * Makes the placeholder that stands for a sensitive text, for example "[PERSON_7KQ2]".
 * generate_redaction_token takes the label from the text's language and the category, adds a
 * random code and asks the database whether the case already uses the result. It draws again until
 * a token is free or the attempts run out.
 */
#include "redaction/tokens.h"

#include "redaction/redaction_errors.h"

#include <algorithm>
#include <stdexcept>

#include "common/utf8.h"

namespace redaction {
namespace {

struct Labels {
  std::string_view category, en, zh, ja;
};

// Every name in kCategories needs a row here, and "custom" must stay because token_label falls
// back on it.
constexpr std::array<Labels, 10> kLabels = {{
    {"person", "PERSON", "人物", "人物"},
    {"org", "ORG", "机构", "機関"},
    {"authority", "AUTHORITY", "机关", "機関"},
    {"id_number", "ID", "证件号", "番号"},
    {"phone", "PHONE", "电话", "電話"},
    {"bank_account", "ACCOUNT", "经费账号", "口座"},
    {"case_number", "PROJ_NO", "项目编号", "課題番号"},
    {"address", "ADDRESS", "地址", "住所"},
    {"account_id", "HANDLE", "账号", "ID"},
    {"custom", "REDACTED", "敏感词", "機密"},
}};

}  // namespace

std::string normalize_category(std::string_view category) {
  if (std::find(kCategories.begin(), kCategories.end(), category) != kCategories.end())
    return std::string(category);
  return "custom";
}

std::string_view text_language(std::string_view text) {
  bool kana = false, ideograph = false, latin = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::int32_t cp = common::utf8::next(text, i);
    if (cp >= 0x3040 && cp <= 0x30FF) kana = true;
    if ((cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF)) ideograph = true;
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) latin = true;
  }
  // Kana decides first because Japanese text usually holds ideographs too: "田中さん" gives "ja",
  // "Zhang 张" gives "zh", "Zhang" gives "en", and "123" or an empty text gives "zh".
  if (kana) return "ja";
  if (latin && !ideograph) return "en";
  return "zh";
}

std::string_view token_label(std::string_view category, std::string_view language) {
  for (const auto& l : kLabels) {
    if (l.category != category) continue;
    if (language == "en") return l.en;
    if (language == "ja") return l.ja;
    return l.zh;
  }
  // The recursion ends after one step, since "custom" has a row in kLabels.
  return token_label("custom", language);
}

std::string token_code(const Uuid& u) {
  std::string code;
  // The mask leaves 0 to 31, within the alphabet: byte 0x2A gives index 10, the letter C. The
  // first four bytes of a version-4 UUID hold no version or variant bits, so the code is fully
  // random.
  for (int n = 0; n < 4; ++n) code.push_back(kCodeAlphabet[u[n] & 0x1F]);
  return code;
}

common::Result<std::string> generate_redaction_token(db::Connection& conn,
                                                     const std::string& case_id,
                                                     std::string_view category,
                                                     std::string_view trimmed_text,
                                                     const UuidSource& uuid_source) {
  // The label stays fixed for all draws; only the code changes.
  const std::string label(token_label(category, text_language(trimmed_text)));
  for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
    std::string token = "[" + label + "_" + token_code(uuid_source()) + "]";
    // A token an entry had before a change of its category still names that entry.
    auto st = conn.prepare(
        "SELECT (SELECT COUNT(*) FROM case_redaction_entries WHERE case_id = ?1 AND token = ?2) + "
        "(SELECT COUNT(*) FROM case_redaction_former_tokens WHERE case_id = ?1 AND token = ?2)");
    if (!st) return token;
    st->bind_all(case_id, token);
    auto row = st->step();
    if (!row || !*row) return token;
    if (st->column_int64(0) == 0) return token;
  }
  return redaction_error(RedactionErrorKind::kNoUniqueToken);
}

}  // namespace redaction
