// What a search query may be: no NUL, a bounded length and a bounded number of words. Every
// caller of the evidence search meets the same bounds, the sidecar's search included: the bounds
// and the refusals' words in the interface's three languages live in one table
// (runtime/core/search_bounds.json), compiled in here and read by the sidecar.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace search {

// The longest query, in characters (Unicode scalar values), and the most words it may have.
std::size_t max_query_chars();
std::size_t max_query_terms();

enum class QueryProblemKind { kNul, kTooLong, kTooManyTerms, kSuperseded };

struct QueryProblem {
  QueryProblemKind kind;
  std::size_t count = 0;  // characters or words found, for the two bounds
};

// The NUL and length check of the raw query (before it is split into words).
std::optional<QueryProblem> check_query_text(std::string_view query);

// The refusal in "zh", "en" or "ja" (anything else reads as "zh").
std::string query_problem_text(const QueryProblem& problem, std::string_view lang);

// "search.query_nul", "search.query_too_long", "search.query_too_many_terms", "search.superseded".
std::string_view error_kind_name(QueryProblemKind kind);
// The refusal as an error of its kind: its text in `lang`; for the two bounds the fields `limit`
// and `count`.
common::Error query_problem_error(const QueryProblem& problem, std::string_view lang);

}  // namespace search
