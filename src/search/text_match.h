// Matching a typed query against short texts the interface shows (document titles, file names,
// folder and type labels, names in the command palette) in the one search form of text
// (common/text_fold.h), so that a title filter finds and marks what the evidence search would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/text_fold.h"

namespace search {

// One text: which query words it holds (in query order), and the stretches of it they cover,
// as the text is stored (characters). A word is held where it occurs in the text's search form,
// or in that form with its white space left out (a title with a space where the query has none):
// the stretch then covers the space.
struct TextMatch {
  std::vector<bool> found;
  std::vector<common::TextRange> ranges;
};

struct TextsMatch {
  std::size_t words = 0;  // the query's words in the search form; none matches every text
  std::vector<TextMatch> texts;
};

// The words are the evidence search's (query_text.h). A query over the search bounds
// (query_bounds.h) is refused as the search refuses it, in `lang`.
common::Result<TextsMatch> match_texts(std::string_view query, const std::vector<std::string>& texts,
                                       std::string_view lang);

common::OJson to_json(const TextsMatch& m);

}  // namespace search
