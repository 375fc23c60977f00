#include "search/query_text.h"

#include <algorithm>

#include "common/text_fold.h"
#include "common/utf8.h"

namespace search {
namespace {

// Byte offsets of the characters of valid UTF-8 text, plus its end.
std::vector<std::size_t> char_offsets(std::string_view text) {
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

std::vector<std::string> tokenize_query(std::string_view query) {
  std::vector<std::string> tokens;
  std::string cur;
  auto end_token = [&] {
    auto t = common::utf8::trim(cur);
    if (!t.empty()) tokens.emplace_back(t);
    cur.clear();
  };
  const std::string_view q = common::utf8::trim(query);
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

std::string make_snippet(std::string_view raw, const std::vector<std::string>& tokens,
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
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed.push_back(' ');
    pending_space = false;
    collapsed.append(text.substr(start, i - start));
  }
  const auto offsets = char_offsets(collapsed);
  const std::size_t n = offsets.size() - 1;
  if (n <= budget) return collapsed;

  // The first match is looked for in the search form of the collapsed text and placed at the
  // character of the collapsed text it came from.
  const common::FoldedText folded = common::fold_text_mapped(collapsed);
  std::size_t best = std::string::npos;
  for (const auto& t : tokens) {
    const std::string needle = common::fold_text(t);
    if (needle.empty()) continue;
    const std::size_t at = folded.text.find(needle);
    if (at != std::string::npos) best = std::min(best, at);
  }
  std::size_t p = 0;
  if (best != std::string::npos) {
    const std::size_t k = char_count(std::string_view(folded.text).substr(0, best));
    p = k < folded.source.size() ? std::min(folded.source[k], n) : 0;
  }
  const std::size_t third = budget / 3;
  const std::size_t start = std::min(p > third ? p - third : 0, n);
  const std::size_t end = std::min(start + budget, n);
  std::string out;
  if (p > third) out += "…";
  out.append(collapsed, offsets[start], offsets[end] - offsets[start]);
  if (end < n) out += "…";
  return out;
}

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
