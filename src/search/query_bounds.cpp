/*
 * Holds the limits on a search query and the wording of its refusals, both read from one
 * compiled-in JSON table. check_query_text looks at the raw text; the word count can only be
 * tested by a caller that has split the query. Either finding becomes a QueryProblem, which
 * query_problem_error turns into an error with a kind, a text and fields.
 */
#include "search/query_bounds.h"

#include "common/json_parse.h"
#include "common/utf8.h"

namespace search {
namespace {

// The included file has to supply the string literal that completes this initializer.
constexpr std::string_view kBoundsJson =
#include "search_bounds.inc"
    ;

// Parsed on first use and kept, so the references handed out stay valid.
const common::Json& bounds() {
  static const common::Json parsed = common::parse_json(kBoundsJson);
  return parsed;
}

// The search resumes after the inserted value, so a value containing `name` is not replaced again;
// `name` must not be empty.
std::string replaced(std::string text, std::string_view name, const std::string& value) {
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
  return text;
}

}  // namespace

std::size_t max_query_chars() {
  static const auto n = bounds().at("max_query_chars").get<std::size_t>();
  return n;
}

std::size_t max_query_terms() {
  static const auto n = bounds().at("max_query_terms").get<std::size_t>();
  return n;
}

// NUL is tested first and wins over length. Characters are counted, not bytes: two CJK characters
// of three bytes each count as 2. A query of exactly the limit passes.
std::optional<QueryProblem> check_query_text(std::string_view query) {
  if (query.find('\0') != std::string_view::npos) return QueryProblem{QueryProblemKind::kNul, 0};
  std::size_t chars = 0;
  for (std::size_t i = 0; i < query.size(); ++chars) common::utf8::next(query, i);
  if (chars > max_query_chars()) return QueryProblem{QueryProblemKind::kTooLong, chars};
  return std::nullopt;
}

std::string_view error_kind_name(QueryProblemKind kind) {
  switch (kind) {
    case QueryProblemKind::kNul:
      return "search.query_nul";
    case QueryProblemKind::kTooLong:
      return "search.query_too_long";
    case QueryProblemKind::kTooManyTerms:
      return "search.query_too_many_terms";
    case QueryProblemKind::kSuperseded:
      return "search.superseded";
  }
  return "search.superseded";
}

common::Error query_problem_error(const QueryProblem& problem, std::string_view lang) {
  common::ErrorFields fields;
  if (problem.kind == QueryProblemKind::kTooLong) {
    fields = {{"limit", std::to_string(max_query_chars())},
              {"count", std::to_string(problem.count)}};
  } else if (problem.kind == QueryProblemKind::kTooManyTerms) {
    fields = {{"limit", std::to_string(max_query_terms())},
              {"count", std::to_string(problem.count)}};
  }
  return common::kinded_error(problem.kind, query_problem_text(problem, lang), std::move(fields));
}

std::string query_problem_text(const QueryProblem& problem, std::string_view lang) {
  const char* key = "superseded";
  std::size_t limit = 0;
  switch (problem.kind) {
    case QueryProblemKind::kNul:
      key = "nul";
      break;
    case QueryProblemKind::kTooLong:
      key = "too_long";
      limit = max_query_chars();
      break;
    case QueryProblemKind::kTooManyTerms:
      key = "too_many_terms";
      limit = max_query_terms();
      break;
    case QueryProblemKind::kSuperseded:
      break;
  }
  // Falls back before the lookup, so only the three known codes are ever asked of the table.
  const std::string code = lang == "en" || lang == "ja" ? std::string(lang) : "zh";
  std::string text = bounds().at("texts").at(key).at(code).get<std::string>();
  text = replaced(std::move(text), "{limit}", std::to_string(limit));
  return replaced(std::move(text), "{count}", std::to_string(problem.count));
}

}  // namespace search
