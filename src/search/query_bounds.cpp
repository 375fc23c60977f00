#include "search/query_bounds.h"

#include "common/utf8.h"

namespace search {

std::optional<QueryProblem> check_query_text(std::string_view query) {
  if (query.find('\0') != std::string_view::npos) return QueryProblem{QueryProblemKind::kNul, 0};
  std::size_t chars = 0;
  for (std::size_t i = 0; i < query.size(); ++chars) common::utf8::next(query, i);
  if (chars > kMaxQueryChars) return QueryProblem{QueryProblemKind::kTooLong, chars};
  return std::nullopt;
}

std::string query_problem_text(const QueryProblem& problem, std::string_view lang) {
  const std::string n = std::to_string(problem.count);
  const bool en = lang == "en", ja = lang == "ja";
  switch (problem.kind) {
    case QueryProblemKind::kNul:
      return en   ? "The search text contains a NUL character; remove it and search again."
             : ja ? "検索語に NUL 文字が含まれています。取り除いてから検索し直してください。"
                  : "检索词中含有空字符（NUL），请删除后重新检索。";
    case QueryProblemKind::kTooLong:
      return en   ? "The search text is too long: at most 1000 characters, this one has " + n + "."
             : ja ? "検索語が長すぎます：最大 1000 文字までです（現在 " + n + " 文字）。"
                  : "检索词过长：最多 1000 个字符，当前为 " + n + " 个。";
    case QueryProblemKind::kTooManyTerms:
      return en   ? "Too many search words: at most 64, this query has " + n + "."
             : ja ? "検索語が多すぎます：最大 64 語までです（現在 " + n + " 語）。"
                  : "检索词过多：最多 64 个词，当前为 " + n + " 个。";
    case QueryProblemKind::kSuperseded:
      return en ? "This search was replaced by a newer one."
             : ja ? "新しい検索に置き換えられました。"
                  : "本次检索已被更新的检索取代。";
  }
  return {};
}

}  // namespace search
