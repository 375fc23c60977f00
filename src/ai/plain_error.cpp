/*
 * Turns the raw text of a failed model call into a message for the user. The text is first sorted
 * into a failure kind through the shared word table, the kind picks a sentence in the wanted
 * language, and the sentence's marks are filled from the endpoint. The raw text follows as a
 * detail line.
 */
#include "ai/plain_error.h"

#include <string>

#include "common/plain_words.h"
#include "common/text.h"
#include "state/host_scope.h"
#include "state/text_util.h"

namespace ai {
namespace {

const common::Json& table() { return common::plain_words_table(); }

std::string words(std::string_view key, std::string_view lang) { return common::plain_words(key, lang); }

void fill(std::string& text, std::string_view name, std::string_view value) {
  const std::string mark = "{" + std::string(name) + "}";
  // The search resumes behind the inserted value, so a value that itself contains the mark, such
  // as a plan named "{name}", cannot make the loop run forever.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
}

std::string or_dash(std::string_view text) {
  std::string t = state::trim_ws(text);
  return t.empty() ? "—" : t;
}

}  // namespace

std::string transport_failure_kind(std::string_view raw) {
  const std::string text = common::ascii_lower(raw);
  // The first matching pair wins, so the table's order matters when a text contains several
  // entries. The raw text is lowered first, so an entry with capital ASCII letters would never
  // match.
  for (const auto& pair : table().at("raw_texts")) {
    if (text.find(pair.at(0).get<std::string>()) != std::string::npos)
      return pair.at(1).get<std::string>();
  }
  return {};
}

std::string explain_transport_failure(std::string_view raw, const state::ResolvedEndpoint& endpoint,
                                      std::string_view lang, long timeout_seconds) {
  const std::string_view code = lang;
  const std::string kind = transport_failure_kind(raw);
  std::string key = "no_contact";
  if (kind == "refused")
    key = state::classify_host_scope(endpoint.base_url) == "loopback" ? "not_running" : "refused";
  else if (kind == "timeout")
    key = "no_answer";
  else if (kind == "no_host" || kind == "unreachable")
    key = kind;
  else if (kind == "read_failed")
    key = "unreachable";
  std::string text = words(key, code);
  fill(text, "name", or_dash(endpoint.profile_name.empty() ? endpoint.model : endpoint.profile_name));
  fill(text, "url", or_dash(endpoint.base_url));
  fill(text, "model", or_dash(endpoint.model));
  fill(text, "seconds", std::to_string(timeout_seconds));
  const std::string detail = state::trim_ws(raw);
  // The detail line is left out when it would be empty or merely repeat the sentence above.
  if (detail.empty() || detail == text) return text;
  std::string line = words("detail", code);
  fill(line, "detail", detail);
  return text + "\n" + line;
}

}  // namespace ai
