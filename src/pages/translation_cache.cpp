/*
 * Keeps translations of a page's blocks in a database table and serves them back while they still
 * fit the source. A save stores the digest the caller supplies beside each translation; a read
 * recomputes the digest from the block's present text and skips rows where the two differ, so an
 * edited block drops out without its row being deleted. Both directions normalise the language
 * code first and so meet on the same key. No state is held between calls, as each opens its own
 * connection.
 */
#include "pages/translation_cache.h"

#include <openssl/evp.h>

#include <memory>

#include "common/utf8.h"
#include "db/connection.h"

namespace pages {
namespace {

// Strips only the space character, not tabs or line breaks. The result is a view into the caller's
// string and must not outlive it.
std::string_view strip_ascii_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A cache column read as text whatever it holds; NULL is none.
std::optional<std::string> text_unless_null(const db::Statement& st, int col) {
  if (st.column_is_null(col)) return std::nullopt;
  return st.column_text(col);
}

}  // namespace

common::OJson to_json(const BlockTranslationItem& item) {
  common::OJson j = common::OJson::object();
  j["block_id"] = item.block_id;
  j["translated_markdown"] = item.translated_markdown;
  // An absent optional becomes a JSON null, so the key is present either way.
  j["model_used"] = common::or_null(item.model_used);
  j["updated_at"] = common::or_null(item.updated_at);
  return j;
}

common::OJson to_json(const PageTranslationResult& r) {
  common::OJson j = common::OJson::object();
  j["case_id"] = r.case_id;
  j["page_id"] = r.page_id;
  j["target_lang"] = r.target_lang;
  j["cached"] = r.cached;
  j["complete"] = r.complete;
  j["model_used"] = common::or_null(r.model_used);
  common::OJson items = common::OJson::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  return j;
}

std::string sha256_text_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 fills 32 bytes of the larger buffer and sets len to 32, which makes the result 64
  // characters long.
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte goes first: 0xAB gives index 10, 'a', then index 11, 'b'.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::string block_source_text(const std::optional<std::string>& markdown,
                              const std::optional<std::string>& text) {
  std::string_view src;
  // Markdown made of spaces alone counts as absent here, so "   " with the text "abc" yields
  // "abc".
  if (markdown && !strip_ascii_spaces(*markdown).empty()) {
    src = strip_ascii_spaces(*markdown);
  } else if (text) {
    src = *text;
  }
  // The views point into the arguments, so the trimmed text is copied into a string of its own
  // before returning.
  return std::string(common::utf8::trim(src));
}

std::string_view error_kind_name(TranslationError kind) {
  switch (kind) {
    case TranslationError::kUnsupportedLanguage:
      return "translate.unsupported_language";
    case TranslationError::kSaveFailed:
      return "translate.save_failed";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new kind is left out.
  return "";
}

common::Error translation_error(TranslationError kind, common::ErrorFields fields) {
  // Reads from fields by reference, so the whole text has to be built before fields is moved into
  // the error at the end.
  const auto f = [&](std::string_view key) { return common::error_field(fields, key); };
  std::string text;
  switch (kind) {
    case TranslationError::kUnsupportedLanguage:
      text = "不支持的翻译目标语言: " + f("lang");
      // The bracketed list is added only when the caller names the accepted codes;
      // normalize_target_lang does not, so its message ends after the language.
      if (!f("allowed").empty()) text += "（仅支持 " + f("allowed") + "）";
      break;
    case TranslationError::kSaveFailed:
      text = "保存页面翻译缓存失败: " + f("detail");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

namespace {

// A failed write of the cache: a failure the database already kinds (busy) keeps its kind under
// these words; any other is the cache's own, the database's text as its detail.
common::Error save_failed(const common::Error& cause) {
  if (!cause.kind.name.empty()) return common::with_words("保存页面翻译缓存失败: ", cause);
  return translation_error(TranslationError::kSaveFailed, {{"detail", cause.text}});
}

}  // namespace

common::Result<std::string> normalize_target_lang(const std::string& target_lang) {
  std::string t(common::utf8::trim(target_lang));
  for (char& c : t) {
    // Only ASCII letters are lowered, which is enough for the three codes: " ZH " is trimmed and
    // becomes "zh".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (t != "zh" && t != "ja" && t != "en") {
    // Reports the value as it was given, not the trimmed and lowered form.
    return translation_error(TranslationError::kUnsupportedLanguage, {{"lang", target_lang}});
  }
  return t;
}

common::Result<PageTranslationResult> get_cached_page_translations(
    const std::filesystem::path& db_path, const std::string& case_id, const std::string& page_id,
    const std::string& target_lang) {
  auto lang = normalize_target_lang(target_lang);
  if (!lang) return lang.failure();
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // The left join keeps blocks that have no translation in this language; they must still be
  // counted for complete to come out right. The language test belongs in the join condition, since
  // in WHERE it would drop those blocks.
  auto st = conn->prepare(
      "SELECT b.id, b.content_markdown, b.content_text, t.source_hash, t.translated_markdown, "
      "t.model_used, t.updated_at FROM blocks b LEFT JOIN page_block_translations t "
      "ON t.block_id = b.id AND t.target_lang = ?3 WHERE b.case_id = ?1 AND b.page_id = ?2 "
      "ORDER BY b.block_index ASC");
  if (!st) return st.failure();
  st->bind(1, case_id).bind(2, page_id).bind(3, *lang);

  PageTranslationResult out;
  out.case_id = case_id;
  out.page_id = page_id;
  out.target_lang = *lang;
  std::size_t non_blank = 0;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    // A block without Markdown and without text is blank, not an error.
    const std::string src = block_source_text(text_unless_null(*st, 1), text_unless_null(*st, 2));
    // Blank blocks are left out of the count, so they cannot keep a page from being complete.
    if (src.empty()) continue;
    ++non_blank;
    const auto hash = text_unless_null(*st, 3);
    const auto translated = text_unless_null(*st, 4);
    // The two null checks come first because the later tests dereference the values. A row is
    // skipped when it is missing, was made from other source text, or holds a blank translation;
    // its block stays counted in non_blank.
    if (!hash || !translated || *hash != sha256_text_hex(src) ||
        common::utf8::is_blank(*translated)) {
      continue;
    }
    BlockTranslationItem item{st->column_text(0), *translated, text_unless_null(*st, 5),
                              text_unless_null(*st, 6)};
    if (!out.model_used && item.model_used) out.model_used = item.model_used;
    out.items.push_back(std::move(item));
  }
  out.cached = !out.items.empty();
  // With one blank block, one valid and one stale, non_blank is 2 and items holds 1: cached is
  // true, complete false. The first test keeps a page without any text from counting as complete.
  out.complete = non_blank > 0 && non_blank == out.items.size();
  return out;
}

common::Status save_page_translations(const std::filesystem::path& db_path,
                                      const PageTranslations& translations) {
  // These names bind by position, so they must follow the member order of PageTranslations;
  // swapping two string members there would compile and mix up the columns.
  const auto& [case_id, page_id, target_lang, model_used, entries] = translations;
  auto lang = normalize_target_lang(target_lang);
  if (!lang) return lang.failure();
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto tx = db::Transaction::begin(*conn);
  // From here on failures carry the save wording; a refused language or a failed open above is
  // returned as it came.
  if (!tx) return save_failed(tx.failure());
  // A second save for the same block and language overwrites the row instead of failing, so the
  // table holds at most one translation per pair.
  auto st = conn->prepare(
      "INSERT INTO page_block_translations (block_id, page_id, case_id, target_lang, "
      "source_hash, translated_markdown, model_used, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP) "
      "ON CONFLICT(block_id, target_lang) DO UPDATE SET source_hash = excluded.source_hash, "
      "translated_markdown = excluded.translated_markdown, model_used = excluded.model_used, "
      "updated_at = CURRENT_TIMESTAMP");
  if (!st) return save_failed(st.failure());
  for (const auto& e : entries) {
    // One prepared statement serves all the entries, so it is reset before the next row's values
    // are bound.
    st->reset();
    // The digest is stored as received. For a later read to accept the row it must equal
    // sha256_text_hex of the block's block_source_text.
    st->bind_all(e.block_id, page_id, case_id, *lang, e.source_hash, e.translated_markdown,
                 model_used);
    if (auto done = st->run(); !done) {
      // One failed row undoes the rows written before it, so a page is never left half updated.
      tx->rollback();
      return save_failed(done.failure());
    }
  }
  if (auto c = tx->commit(); !c) return save_failed(c.failure());
  return common::ok_status();
}

}  // namespace pages
