#include "search/query_text.h"

#include <algorithm>

#include "common/utf8.h"
#include "search/unicode_lower.h"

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

  // The match position counts characters of the lower-cased text.
  const std::string lowered = to_lower_full(collapsed);
  std::size_t best = std::string::npos;
  for (const auto& t : tokens) {
    const std::size_t at = lowered.find(to_lower_full(t));
    if (at != std::string::npos) best = std::min(best, at);
  }
  const std::size_t p =
      best == std::string::npos ? 0 : char_count(std::string_view(lowered).substr(0, best));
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
