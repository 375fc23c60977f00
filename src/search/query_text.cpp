/*
 * Turns a query into tokens, their search form and an FTS5 expression, and cuts the snippet shown
 * for a hit. tokenize_query comes first; its tokens can go through fold_tokens or straight to the
 * snippet functions, which fold them themselves. Positions in a snippet are counted in characters,
 * while the cutting is done by byte offsets, with char_offsets linking the two.
 */
#include "search/query_text.h"

#include <algorithm>

#include "common/text_fold.h"
#include "common/utf8.h"

namespace search {
namespace {

// Byte offsets of the characters of valid UTF-8 text, plus its end.
std::vector<std::size_t> char_offsets(std::string_view text) {
  // For "aé" this gives 0, 1, 3: entry k is where character k starts, and the last entry closes
  // the final character.
  std::vector<std::size_t> out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    out.push_back(i);
    common::utf8::next(text, i);
  }
  out.push_back(text.size());
  return out;
}

}  // namespace

// A quote mark also ends the token before it, without white space: ab"c d"e gives ab, c d and e. A
// quote left open takes the rest of the query as one token.
std::vector<std::string> tokenize_query(std::string_view query) {
  std::vector<std::string> tokens;
  std::string cur;
  auto end_token = [&] {
    auto t = common::utf8::trim(cur);
    if (!t.empty()) tokens.emplace_back(t);
    cur.clear();
  };
  const std::string_view q = common::utf8::trim(query);
  // Negative outside quotes, otherwise the code point that closes the group, so the other quote
  // mark inside it is plain text.
  std::int32_t quote = -1;
  for (std::size_t i = 0; i < q.size();) {
    const std::size_t start = i;
    const std::int32_t cp = common::utf8::next(q, i);
    const std::string_view ch = q.substr(start, i - start);
    if (quote >= 0) {
      if (cp == quote) {
        end_token();
        quote = -1;
      } else {
        cur.append(ch);
      }
    } else if (common::utf8::is_space(cp)) {
      end_token();
    } else if (cp == '"' || cp == '\'') {
      end_token();
      quote = cp;
    } else {
      cur.append(ch);
    }
  }
  end_token();
  return tokens;
}

// The result can be shorter than `tokens`, so positions in the two lists need not agree.
std::vector<std::string> fold_tokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const auto& t : tokens) {
    std::string f = common::fold_text(t);
    if (!f.empty()) out.push_back(std::move(f));
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) common::utf8::next(text, i);
  return n;
}

MarkedSnippet make_marked_snippet(std::string_view raw, const std::vector<std::string>& tokens,
                                  std::size_t budget) {
  const std::string repaired =
      common::utf8::is_valid(raw) ? std::string() : common::utf8::lossy(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  std::string collapsed;
  collapsed.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::int32_t cp = common::utf8::next(text, i);
    if (common::utf8::is_space(cp)) {
      // A space is written only once another character follows, which drops white space at both
      // ends: "  a \n b " becomes "a b".
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed.push_back(' ');
    pending_space = false;
    collapsed.append(text.substr(start, i - start));
  }
  const auto offsets = char_offsets(collapsed);
  const std::size_t n = offsets.size() - 1;
  // The matches are found in the search form of the collapsed text and placed in it.
  std::vector<std::string> needles;
  needles.reserve(tokens.size());
  for (const auto& t : tokens) needles.push_back(common::fold_text(t));
  std::vector<common::TextRange> found = common::match_ranges(collapsed, needles);
  if (n <= budget) return MarkedSnippet{std::move(collapsed), std::move(found)};

  // With budget 90, 200 characters and a first match at 100 to 104, the window is 70 to 160 and
  // the match is marked at 31 to 35, one further for the leading "…". A match within the first
  // third keeps the window at 0 with no leading mark.
  const std::size_t p = found.empty() ? 0 : std::min(found.front().start, n);
  const std::size_t third = budget / 3;
  const std::size_t start = std::min(p > third ? p - third : 0, n);
  const std::size_t end = std::min(start + budget, n);
  MarkedSnippet out;
  const std::size_t lead = p > third ? 1 : 0;
  if (lead) out.text += "…";
  out.text.append(collapsed, offsets[start], offsets[end] - offsets[start]);
  if (end < n) out.text += "…";
  // Matches wholly outside the window come out with from >= to and are dropped.
  for (const auto& r : found) {
    const std::size_t from = std::max(r.start, start);
    const std::size_t to = std::min(r.end, end);
    if (from < to) out.ranges.push_back(common::TextRange{from - start + lead, to - start + lead});
  }
  return out;
}

std::string make_snippet(std::string_view raw, const std::vector<std::string>& tokens,
                         std::size_t budget) {
  return make_marked_snippet(raw, tokens, budget).text;
}

// Quoting makes words such as OR plain text to FTS5, and a token a"b is written "a""b". No tokens
// give an empty string.
std::string fts_phrase_query(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += " AND ";
    out.push_back('"');
    for (char c : t) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace search
