// The page-translation cache: one row per block and target language, served only while the
// block's source text still has the digest the translation was made from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace pages {

struct BlockTranslationItem {
  std::string block_id;
  std::string translated_markdown;  // as stored
  std::optional<std::string> model_used;
  std::optional<std::string> updated_at;
};

struct PageTranslationResult {
  std::string case_id;
  std::string page_id;
  std::string target_lang;  // "zh", "ja" or "en"
  bool cached = false;      // some block has a valid translation
  bool complete = false;    // the page has a non-blank block and every one has a valid translation
  std::optional<std::string> model_used;    // of the first valid block that names one
  std::vector<BlockTranslationItem> items;  // block order
};

struct TranslationEntry {
  std::string block_id;
  std::string source_hash;
  std::string translated_markdown;
};

common::OJson to_json(const BlockTranslationItem& item);
common::OJson to_json(const PageTranslationResult& r);

// 64 lower-case hexadecimal digits of the SHA-256 of the text's bytes.
std::string sha256_text_hex(std::string_view text);

// The text a block is translated from: its Markdown with ASCII spaces stripped when that is not
// empty, else its plain text; then white space stripped. Empty for a blank block.
std::string block_source_text(const std::optional<std::string>& markdown,
                              const std::optional<std::string>& text);

// The kinds of the page translations' refusals the interface words itself.
enum class TranslationError {
  kUnsupportedLanguage,  // "lang": the target asked; "allowed" (may be absent): the codes accepted
  kSaveFailed,           // "detail": the database's words on why the rows were not written
};
std::string_view error_kind_name(TranslationError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error translation_error(TranslationError kind, common::ErrorFields fields = {});

// "zh", "ja" or "en" from the trimmed, lower-cased value; else
// "不支持的翻译目标语言: {value as given}" (kind translate.unsupported_language).
common::Result<std::string> normalize_target_lang(const std::string& target_lang);

// A page of another project, or none, gives an empty result, not an error.
common::Result<PageTranslationResult> get_cached_page_translations(
    const std::filesystem::path& db_path, const std::string& case_id, const std::string& page_id,
    const std::string& target_lang);

// One page's translations into one language, as one model made them.
struct PageTranslations {
  std::string case_id{};
  std::string page_id{};
  std::string target_lang{};
  std::string model_used{};
  std::vector<TranslationEntry> entries{};
};
// Writes all entries in one transaction, or none: "保存页面翻译缓存失败: {}".
common::Status save_page_translations(const std::filesystem::path& db_path,
                                      const PageTranslations& translations);

}  // namespace pages
