/*
 * Translates the text blocks of one document page with a single chat-completions request and
 * returns the result as the translation cache holds it. translate_document_page looks in the cache
 * before it resolves an endpoint; translate_page_with_limit looks again, builds the prompt, calls
 * the model, parses the reply tolerantly, saves what matched and rereads the cache. Block ids tie
 * these steps together: they go out with the text, come back in the reply and select what is
 * stored. Failures are returned as errors, and the database is what successive calls share.
 */
#include "ai/translate.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <map>
#include <vector>

#include "ai/model_call.h"
#include "ai/plain_error.h"
#include "ai/record_read.h"
#include "db/cases.h"
#include "pages/page_detail.h"
#include "state/text_util.h"

namespace ai {
namespace {

// One block as it is sent. The digest is made from this same text, so what is saved with a
// translation identifies the source the model was given.
struct SourceEntry {
  std::string block_id;
  std::string section;
  std::string text;
  std::string hash;
};

// The first two rules of the prompt match what the code reads: reply_map looks for "translations",
// "id" and "markdown" first, and the store step matches ids exactly. Change the prompt and the
// parser together.
std::string system_prompt(const std::string& phrase) {
  return std::string("你是一位精通跨学科学术文献与多语种专著的专业学术翻译专家。\n") +
         "请将用户提供的学术文献页面各文本块（来源语言自动识别，可能包含多种语言混排）逐块完整、"
         "精准地翻译为【" +
         phrase +
         "】。\n"
         "\n"
         "严格遵守以下铁律：\n"
         "1. 只输出合法的 JSON 对象，格式严格为：{\"translations\": [{\"id\": \"原块id\", "
         "\"markdown\": \"译文Markdown\"}]}，不要输出任何额外解释。\n"
         "2. 保持输入块的 `id` 数量与顺序 100% 一致，绝不遗漏、合并或改写 `id`。\n"
         "3. 100% 保留原有的 Markdown 结构（标题层级 `###`、GFM 表格行列 `| ... |`、加粗、列表、"
         "换行）。若某块仅为「无 / None / なし」，译为对应目标语言的「无 / None / なし」。\n"
         "4. 所有 LaTeX 数学公式（$...$ / $$...$$）、符号变量、实验数值、图表/引注编号、DOI/"
         "基金号与 ISO 日期必须逐字精确保留，不得改动。\n"
         "5. 原文若含有 `[无法辨认]`、`[判読不能]`、`[illegible]`、`（存疑）` "
         "等原文存疑标记，请在译文对应位置原样保留或译为对应语种的同等方括号标记。";
}

// The title, page number and section go along as context. The digest is left out of the message
// and rejoined later through the block id.
std::string user_message(const pages::PageDetail& page, const std::vector<SourceEntry>& entries,
                         const std::string& code) {
  // Keys in ascending order, as common::Json keeps them; each block's keys are in that order too.
  common::Json blocks = common::Json::array();
  for (const auto& e : entries)
    blocks.push_back(
        common::Json{{"id", e.block_id}, {"markdown", e.text}, {"section", e.section}});
  common::Json doc{{"blocks", std::move(blocks)},
                   {"doc_title", page.doc_title},
                   {"page_no", page.seq_page_num},
                   {"target_language", code}};
  // The replace handler substitutes invalid UTF-8, where the library's default would throw. The
  // false leaves Chinese and Japanese characters unescaped.
  return doc.dump(2, ' ', false, common::Json::error_handler_t::replace);
}

// substr clamps to the length of s, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The reply's id and text under the first of the names present; a present member that is not
// text counts as empty.
std::string member_text(const common::Json& element, std::initializer_list<const char*> names) {
  // The first name present decides, even if its value is unusable: {"markdown": null, "text": "x"}
  // yields an empty string, and "text" is not tried.
  for (const char* name : names) {
    auto it = element.find(name);
    if (it == element.end()) continue;
    return it->is_string() ? state::trim_ws(it->get<std::string>()) : std::string();
  }
  return {};
}

// An empty map is the one sign of failure: unparseable text, a wrong shape and a list without a
// usable element all give it. The caller decides what that means.
std::map<std::string, std::string> reply_map(std::string_view content) {
  std::map<std::string, std::string> out;
  common::Json parsed = common::try_parse_json(extract_json_object_slice(content));
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  auto list = parsed.find("translations");
  // The request carries its blocks under "blocks", so a reply that mirrors that shape is accepted
  // as well. A "translations" member that is present but not an array does not fall back to it.
  if (list == parsed.end()) list = parsed.find("blocks");
  if (list == parsed.end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    std::string id = member_text(element, {"id", "block_id"});
    std::string text = member_text(element, {"markdown", "translated_markdown", "text"});
    // An element without an id or text is dropped, which makes its block count as left out. If an
    // id occurs twice, the later text wins.
    if (!id.empty() && !text.empty()) out[id] = text;
  }
  return out;
}

}  // namespace

// A new kind needs a case here and in translate_error; without one its name is empty.
std::string_view error_kind_name(TranslateError kind) {
  switch (kind) {
    case TranslateError::kHttpStatus:
      return "translate.http_status";
    case TranslateError::kRequestFailed:
      return "translate.request_failed";
    case TranslateError::kUnreadableReply:
      return "translate.unreadable_reply";
    case TranslateError::kEmptyReply:
      return "translate.empty_reply";
    case TranslateError::kUnstructuredReply:
      return "translate.unstructured_reply";
    case TranslateError::kClientFailed:
      return "translate.client_failed";
  }
  return "";
}

// The fields are read before they are moved into the error. The texts for kEmptyReply and
// kUnstructuredReply use none, so callers pass only the kind for these.
common::Error translate_error(TranslateError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case TranslateError::kHttpStatus:
      text = "翻译接口返回错误 HTTP " + common::error_field(fields, "status") + ": " +
             common::error_field(fields, "detail");
      break;
    case TranslateError::kRequestFailed:
      text = "请求翻译模型失败（" + common::error_field(fields, "model") +
             "）: " + common::error_field(fields, "reason");
      break;
    case TranslateError::kUnreadableReply:
      text = "解析翻译接口响应失败: " + common::error_field(fields, "detail");
      break;
    case TranslateError::kEmptyReply:
      text = "翻译模型返回了空内容，请重试或检查模型配置。";
      break;
    case TranslateError::kUnstructuredReply:
      text = "未能从模型输出中解析出结构化译文，请重试。";
      break;
    case TranslateError::kClientFailed:
      text = "初始化翻译 HTTP 客户端失败: " + common::error_field(fields, "detail");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

// Members are read in turn and the first failure is returned, so the request is filled only once
// all of them are good. force stays optional, and the translation functions treat no value as
// false.
common::Result<TranslatePageRequest> read_translate_page_request(const common::Json& value) {
  auto f = rec::Fields::of(value, "struct TranslatePageRequest",
                           {"case_id", "doc_id", "page_no", "target_lang", "force"});
  if (!f) return f.failure();
  TranslatePageRequest r;
  auto case_id = f->text("case_id");
  if (!case_id) return case_id.failure();
  auto doc_id = f->text("doc_id");
  if (!doc_id) return doc_id.failure();
  auto page_no = f->i64("page_no");
  if (!page_no) return page_no.failure();
  auto lang = f->text("target_lang");
  if (!lang) return lang.failure();
  auto force = f->opt_bool("force");
  if (!force) return force.failure();
  r.case_id = std::move(*case_id);
  r.doc_id = std::move(*doc_id);
  r.page_no = *page_no;
  r.target_lang = std::move(*lang);
  r.force = *force;
  return r;
}

// The normalized code is both the cache key and the language sent to the model, so " JA " and "ja"
// share one set of stored translations.
common::Result<std::pair<std::string, std::string>> target_language_spec(std::string_view text) {
  std::string code = common::ascii_lower(state::trim_ws(text));
  if (code == "zh")
    return std::pair<std::string, std::string>{
        code, "简体中文（学术研究与专业文献标准术语，准确规范、忠实严谨）"};
  if (code == "ja")
    return std::pair<std::string, std::string>{
        code, "日本語（学術論文・専門文献の標準用語を用い、正確かつ自然な学術文体）"};
  if (code == "en")
    return std::pair<std::string, std::string>{
        code, "English (precise formal academic & scholarly English, faithful and idiomatic)"};
  return pages::translation_error(pages::TranslationError::kUnsupportedLanguage,
                                  {{"lang", code}, {"allowed", "zh / ja / en"}});
}

// The result is a view into the argument, which must outlive it. For "```json\n{}\n```" the
// opening line is dropped, the last fence is cut off and "{}" remains.
std::string_view strip_code_fences(std::string_view text) {
  std::string_view t = trim_view(text);
  if (!starts_with(t, "```")) return t;
  std::string_view rest = t.substr(3);
  std::string_view body = rest;
  // The rest of the opening line is a language tag and is skipped. Without a line break, as in
  // "```x```", the body starts right after the fence and gives "x".
  if (auto nl = rest.find('\n'); nl != std::string_view::npos) body = rest.substr(nl + 1);
  // Searching from the end keeps fences inside the body intact. With no closing fence the whole
  // trimmed text is returned, opening fence included.
  auto close = body.rfind("```");
  if (close == std::string_view::npos) return t;
  return trim_view(body.substr(0, close));
}

// Removes prose around the object: "Result: {"a":1} Done." gives {"a":1}. Without an ordered pair
// of braces the text is returned as it is, and parsing it is left to the caller. This too is a
// view into the argument.
std::string_view extract_json_object_slice(std::string_view text) {
  std::string_view s = strip_code_fences(text);
  auto open = s.find('{');
  auto close = s.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    return s.substr(open, close - open + 1);
  return s;
}

common::Result<pages::PageTranslationResult> translate_document_page_blocking(
    const std::filesystem::path& db_path, const state::ResolvedEndpoint& endpoint,
    const TranslatePageRequest& request, std::string_view ui_lang) {
  return translate_page_with_limit(db_path, endpoint, request, kTranslateTimeoutMs, ui_lang);
}

common::Result<pages::PageTranslationResult> translate_page_with_limit(
    const std::filesystem::path& db_path, const state::ResolvedEndpoint& endpoint,
    const TranslatePageRequest& request, long timeout_ms, std::string_view ui_lang) {
  auto spec = target_language_spec(request.target_lang);
  if (!spec) return spec.failure();
  const std::string& code = spec->first;

  auto page = pages::get_document_page(db_path, request.case_id, request.doc_id, request.page_no);
  if (!page) return page.failure();
  // When called through translate_document_page this is a second look, which picks up a
  // translation completed in between. An incomplete one is not returned: all blocks with text are
  // sent again, including those already translated.
  if (!request.force.value_or(false)) {
    auto cached =
        pages::get_cached_page_translations(db_path, request.case_id, page->page_id, code);
    if (!cached) return cached.failure();
    if (cached->complete) return std::move(*cached);
  }

  // The cache's own rule picks each block's source text, so the digests stored here are the
  // ones its reads check.
  std::vector<SourceEntry> entries;
  for (const auto& b : page->blocks) {
    std::string text = pages::block_source_text(b.content_markdown, b.content_text);
    // Blocks without source text are not sent and get no stored entry.
    if (text.empty()) continue;
    // The digest has to be taken before the text is moved into the entry below.
    std::string hash = pages::sha256_text_hex(text);
    entries.push_back(
        {b.block_id, b.section_key.value_or(b.block_type), std::move(text), std::move(hash)});
  }
  // A page with nothing to translate is complete by definition, so it is answered without a model
  // call or a save.
  if (entries.empty()) {
    pages::PageTranslationResult r;
    r.case_id = request.case_id;
    r.page_id = page->page_id;
    r.target_lang = code;
    r.cached = false;
    r.complete = true;
    return r;
  }

  // max_tokens caps the reply. One cut off inside the array is not valid JSON, so reply_map
  // returns nothing for it and a page of several blocks ends in kUnstructuredReply.
  common::Json body{
      {"model", endpoint.model},
      {"temperature", 0.1},
      {"max_tokens", 8192},
      {"messages",
       common::Json::array({
           common::Json{{"role", "system"}, {"content", system_prompt(spec->second)}},
           common::Json{{"role", "user"}, {"content", user_message(*page, entries, code)}},
       })}};
  // Must run before compact_json, which turns the body into the text that is sent.
  add_thinking_switch(body, endpoint);

  ChatCompletion call;
  call.url = chat_completions_url(endpoint.base_url);
  call.api_key = endpoint.api_key;
  call.body = compact_json(body);
  call.timeout_ms = timeout_ms;
  auto outcome = post_chat_completion(call);
  if (!outcome.response) {
    if (outcome.failure.kind == ModelCallFailure::Kind::kClient)
      return translate_error(TranslateError::kClientFailed, {{"detail", outcome.failure.text}});
    // The limit is passed on in whole seconds: 120000 ms becomes 120.
    return translate_error(TranslateError::kRequestFailed,
                           {{"model", endpoint.model},
                            {"reason", explain_transport_failure(outcome.failure.text, endpoint,
                                                                 ui_lang, timeout_ms / 1000)}});
  }
  const net::Response* reply = &*outcome.response;
  const std::string text = state::utf8_lossy(reply->body);
  // Everything outside 200 to 299 is an error, redirects included. Only the start of the body is
  // quoted, since an error page can be long.
  if (reply->status < 200 || reply->status > 299) {
    return translate_error(TranslateError::kHttpStatus, {{"status", std::to_string(reply->status)},
                                                         {"detail", first_chars(text, 300)}});
  }
  common::Json parsed;
  try {
    parsed = common::parse_json(text);
  } catch (const std::exception& e) {
    return translate_error(TranslateError::kUnreadableReply, {{"detail", e.what()}});
  }
  std::string content = state::trim_ws(first_choice_content(parsed));
  if (content.empty()) return translate_error(TranslateError::kEmptyReply);

  std::map<std::string, std::string> map = reply_map(content);
  if (map.empty()) {
    // With several blocks there is no telling which one a free text belongs to, so only a
    // single-block page can use it. JSON under a wrong id does not come here: the map is then not
    // empty, and the check on stored below refuses it.
    if (entries.size() != 1) return translate_error(TranslateError::kUnstructuredReply);
    // A one-block page answered in prose rather than the asked structure: shown, but not
    // stored, so the cache never takes it for a complete translation.
    pages::PageTranslationResult shown;
    shown.case_id = request.case_id;
    shown.page_id = page->page_id;
    shown.target_lang = code;
    shown.model_used = endpoint.model;
    shown.items.push_back({.block_id = entries.front().block_id,
                           .translated_markdown = std::string(strip_code_fences(content)),
                           .model_used = endpoint.model,
                           .updated_at = std::nullopt});
    return shown;
  }

  // Walking the page's entries rather than the map ignores ids the model invented, keeps the
  // page's order and has each block's digest at hand.
  std::vector<pages::TranslationEntry> stored;
  for (const auto& e : entries) {
    auto it = map.find(e.block_id);
    if (it != map.end()) stored.push_back({e.block_id, e.hash, it->second});
  }
  // A reply whose ids name none of the page's blocks translated nothing of it.
  if (stored.empty()) return translate_error(TranslateError::kUnstructuredReply);
  if (auto st = pages::save_page_translations(db_path, {.case_id = request.case_id,
                                                        .page_id = page->page_id,
                                                        .target_lang = code,
                                                        .model_used = endpoint.model,
                                                        .entries = std::move(stored)});
      !st)
    return st.failure();

  // Rereading lets the cache code judge completeness after a partial reply. The flag is then
  // cleared because this result came from a model call, although it was read through the cache.
  auto fresh = pages::get_cached_page_translations(db_path, request.case_id, page->page_id, code);
  if (!fresh) return fresh.failure();
  fresh->cached = false;
  return std::move(*fresh);
}

common::Result<pages::PageTranslationResult> translate_document_page(
    state::AppState& state, const TranslatePageRequest& request) {
  auto spec = target_language_spec(request.target_lang);
  if (!spec) return spec.failure();
  const auto db_path = state.get_db_path();
  // Looking here first means a complete translation is served without loading the project or
  // resolving an endpoint, so it stays available when either of those would fail.
  if (!request.force.value_or(false)) {
    auto page = pages::get_document_page(db_path, request.case_id, request.doc_id, request.page_no);
    if (!page) return page.failure();
    auto cached =
        pages::get_cached_page_translations(db_path, request.case_id, page->page_id, spec->first);
    if (!cached) return cached.failure();
    if (cached->complete) return std::move(*cached);
  }
  auto project = db::get_case(state.get_db_path(), request.case_id);
  if (!project) return project.failure();
  // The endpoint is chosen by the project's security level, so the project must be loaded before
  // anything is sent.
  auto endpoint = state.resolve_endpoint(project->security_level, "llm");
  if (!endpoint) return endpoint.failure();
  return translate_document_page_blocking(db_path, *endpoint, request, state.ui_lang());
}

}  // namespace ai
