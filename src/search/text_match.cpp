/*
 * Finds which words of a query occur in each of several texts, and where, and writes the result as
 * JSON. match_texts checks the raw query, splits it, bounds the number of words and folds them,
 * then has match_one handle each text. match_one looks for a word as it stands first, and only
 * failing that with the spaces removed from both sides.
 */
#include "search/text_match.h"

#include <algorithm>

#include "common/utf8.h"
#include "search/query_bounds.h"
#include "search/query_text.h"

namespace search {
namespace {

// The search form with its spaces left out, and the character of the form each of its
// characters is.
struct Squeezed {
  std::string text;
  // One entry per byte of `text`, so a byte offset from find() indexes it directly.
  std::vector<std::size_t> at;
};

// Skipped spaces still advance k: "a bé" gives the text "abé" and the positions 0, 2, 3, 3.
Squeezed squeeze(const std::string& folded) {
  Squeezed out;
  std::size_t k = 0;
  for (std::size_t i = 0; i < folded.size(); ++k) {
    const std::size_t start = i;
    const std::int32_t cp = common::utf8::next(folded, i);
    if (cp == ' ') continue;
    out.text.append(folded, start, i - start);
    for (std::size_t b = start; b < i; ++b) out.at.push_back(k);
  }
  return out;
}

// Going byte by byte is enough, since a space byte never occurs inside a multi-byte UTF-8
// character.
std::string without_spaces(const std::string& folded) {
  std::string out;
  for (char c : folded)
    if (c != ' ') out.push_back(c);
  return out;
}

TextMatch match_one(std::string_view text, const std::vector<std::string>& words) {
  TextMatch out;
  out.found.assign(words.size(), false);
  // Marks the direct matches, so the loop below only has to note such words as found.
  out.ranges = common::match_ranges(text, words);
  const common::FoldedText folded = common::fold_text_mapped(text);
  std::vector<common::TextRange> across;
  const Squeezed sq = squeeze(folded.text);
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (words[w].empty()) continue;
    if (folded.text.find(words[w]) != std::string::npos) {
      out.found[w] = true;
      continue;
    }
    // Only across white space: the stretch runs from the word's first character to its last.
    const std::string needle = without_spaces(words[w]);
    if (needle.empty()) continue;
    for (std::size_t at = sq.text.find(needle); at != std::string::npos;
         at = sq.text.find(needle, at + 1)) {
      // For the text "a b c" and the word "bc", the match at byte 1 of "abc" maps to characters 2
      // and 4, giving the stretch 2 to 5.
      const std::size_t first = sq.at[at];
      const std::size_t last = sq.at[at + needle.size() - 1];
      across.push_back(common::TextRange{folded.source[first], folded.source_end[last]});
      out.found[w] = true;
    }
  }
  if (!across.empty()) {
    across.insert(across.end(), out.ranges.begin(), out.ranges.end());
    // Sorting by start lets one pass merge stretches that overlap or touch: 2 to 5 and 5 to 7
    // become 2 to 7.
    std::sort(across.begin(), across.end(), [](const auto& a, const auto& b) {
      return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    out.ranges.clear();
    for (const auto& r : across) {
      if (!out.ranges.empty() && r.start <= out.ranges.back().end) {
        out.ranges.back().end = std::max(out.ranges.back().end, r.end);
      } else {
        out.ranges.push_back(r);
      }
    }
  }
  return out;
}

}  // namespace

common::Result<TextsMatch> match_texts(std::string_view query, const std::vector<std::string>& texts,
                                       std::string_view lang) {
  if (auto problem = check_query_text(query)) return query_problem_error(*problem, lang);
  const std::vector<std::string> raw = tokenize_query(query);
  // Counted before folding, so tokens that fold to nothing still count towards the bound.
  if (raw.size() > max_query_terms()) {
    return query_problem_error(
        QueryProblem{.kind = QueryProblemKind::kTooManyTerms, .count = raw.size()}, lang);
  }
  const std::vector<std::string> words = fold_tokens(raw);
  TextsMatch out;
  out.words = words.size();
  out.texts.reserve(texts.size());
  for (const auto& t : texts) {
    // A query with no words still gives one empty entry per text, keeping the results in step with
    // `texts`.
    if (words.empty()) {
      out.texts.push_back(TextMatch{});
    } else {
      out.texts.push_back(match_one(t, words));
    }
  }
  return out;
}

// Both arrays are written for each text even when empty.
common::OJson to_json(const TextsMatch& m) {
  common::OJson j = common::OJson::object();
  j["words"] = m.words;
  common::OJson texts = common::OJson::array();
  for (const auto& t : m.texts) {
    common::OJson one = common::OJson::object();
    common::OJson found = common::OJson::array();
    for (bool f : t.found) found.push_back(f);
    one["found"] = std::move(found);
    common::OJson ranges = common::OJson::array();
    for (const auto& r : t.ranges) {
      common::OJson range = common::OJson::object();
      range["start"] = r.start;
      range["end"] = r.end;
      ranges.push_back(std::move(range));
    }
    one["ranges"] = std::move(ranges);
    texts.push_back(std::move(one));
  }
  j["texts"] = std::move(texts);
  return j;
}

}  // namespace search
