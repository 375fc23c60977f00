#include "telemetry/name_forms.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "common/text_fold.h"
#include "common/utf8.h"

namespace telemetry {
namespace {

using Chars = std::u32string;

Chars code_points(std::string_view s) {
  Chars out;
  for (std::size_t i = 0; i < s.size();) {
    const std::int32_t cp = common::utf8::next(s, i);
    out.push_back(cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
  }
  return out;
}

std::string to_utf8(const Chars& cs) {
  std::string out;
  for (char32_t c : cs) common::utf8::append(out, c);
  return out;
}

bool is_word_char(char32_t c) {
  return u_isalnum(static_cast<UChar32>(c)) ||
         u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

bool is_cjk(char32_t c) {
  const auto script =
      static_cast<UScriptCode>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_SCRIPT));
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
         script == USCRIPT_HANGUL;
}

// The folded form without its diacritics ("müller" → "muller").
Chars without_marks(const Chars& folded) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return folded;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(to_utf8(folded));
  icu::UnicodeString d = nfd->normalize(u, status);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < d.length();) {
    const UChar32 c = d.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  icu::UnicodeString back = nfc->normalize(kept, status);
  if (U_FAILURE(status)) return folded;
  std::string out;
  back.toUTF8String(out);
  return code_points(out);
}

// The folded form with letters written as others like them, as tools that lack one give it: the
// Hungarian double acute as the umlaut ("erdős" → "erdös"), the Romanian comma below as the
// cedilla and back ("ștefan" → "ştefan").
Chars lookalike(const Chars& folded) {
  static constexpr std::pair<char32_t, char32_t> kLike[] = {
      {U'ő', U'ö'}, {U'ű', U'ü'}, {U'ș', U'ş'}, {U'ş', U'ș'}, {U'ț', U'ţ'}, {U'ţ', U'ț'}};
  Chars out = folded;
  for (char32_t& c : out) {
    for (const auto& [from, to] : kLike) {
      if (c == from) {
        c = to;
        break;
      }
    }
  }
  return out;
}

// The folded form with its umlauts and ligature letters spelt out ("müller" → "mueller",
// "erdős" → "erdoes").
Chars spelt_out(const Chars& folded) {
  Chars out;
  for (char32_t c : folded) {
    switch (c) {
      case U'ä':
      case U'æ':
        out += U"ae";
        break;
      case U'ö':
      case U'ő':
      case U'ø':
      case U'œ':
        out += U"oe";
        break;
      case U'ü':
      case U'ű':
        out += U"ue";
        break;
      case U'å':
        out += U"aa";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Letters of Latin, Cyrillic and Greek that look alike, folded: {Latin, Cyrillic, Greek}, 0
// where a script has none.
constexpr char32_t kAlike[][3] = {
    {U'a', U'а', U'α'}, {U'b', U'в', U'β'}, {U'c', U'с', 0},    {U'e', U'е', U'ε'},
    {U'h', U'н', U'η'}, {U'h', U'һ', 0},    {U'i', U'і', U'ι'}, {U'j', U'ј', 0},
    {U'k', U'к', U'κ'}, {U'm', U'м', U'μ'}, {U'n', 0, U'ν'},    {U'o', U'о', U'ο'},
    {U'p', U'р', U'ρ'}, {U's', U'ѕ', 0},    {U't', U'т', U'τ'}, {U'x', U'х', U'χ'},
    {U'y', U'у', U'υ'}, {U'z', 0, U'ζ'},    {U'd', U'ԁ', 0},    {U'q', U'ԛ', 0},
    {U'w', U'ԝ', 0},    {U'ë', U'ё', 0},    {U'ï', U'ї', 0}};

// 0 Latin, 1 Cyrillic, 2 Greek, -1 another script or none.
int script_of(char32_t c) {
  if (!u_isalpha(static_cast<UChar32>(c))) return -1;
  switch (static_cast<UScriptCode>(u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_SCRIPT))) {
    case USCRIPT_LATIN:
      return 0;
    case USCRIPT_CYRILLIC:
      return 1;
    case USCRIPT_GREEK:
      return 2;
    default:
      return -1;
  }
}

// The row of kAlike a letter is in, or -1.
int alike_row(char32_t c) {
  for (std::size_t r = 0; r < std::size(kAlike); ++r) {
    for (char32_t x : kAlike[r]) {
      if (x != 0 && x == c) return static_cast<int>(r);
    }
  }
  return -1;
}

// The folded text with each word of two scripts ("tobіas" with a Ukrainian і, "иbahob" typed on
// a Latin keyboard) written in the script most of its other letters are of, where a letter looks
// like one of it; one character for one.
Chars one_script(const Chars& folded) {
  Chars out = folded;
  for (std::size_t i = 0; i < out.size();) {
    if (!is_word_char(out[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    int own[3] = {0, 0, 0}, every[3] = {0, 0, 0};
    for (; end < out.size() && is_word_char(out[end]); ++end) {
      const int s = script_of(out[end]);
      if (s < 0) continue;
      ++every[s];
      if (alike_row(out[end]) < 0) ++own[s];
    }
    const int scripts = (every[0] > 0) + (every[1] > 0) + (every[2] > 0);
    for (const int* counts : {own, every}) {
      if (scripts < 2) break;
      const int best = *std::max_element(counts, counts + 3);
      if (best == 0 || std::count(counts, counts + 3, best) != 1) continue;
      const int target = static_cast<int>(std::find(counts, counts + 3, best) - counts);
      for (std::size_t k = i; k < end; ++k) {
        const int row = alike_row(out[k]);
        if (row >= 0 && kAlike[row][target] != 0) out[k] = kAlike[row][target];
      }
      break;
    }
    i = end;
  }
  return out;
}

struct Span {
  std::size_t begin, end;  // characters of the text
  std::string placeholder;
};

}  // namespace

std::vector<std::string> person_name_parts(const std::string& name) {
  std::vector<std::string> out;
  Chars word;
  auto flush = [&] {
    const bool cjk = !word.empty() && is_cjk(word.front());
    if (word.size() >= (cjk ? 2u : 3u)) out.push_back(to_utf8(word));
    word.clear();
  };
  for (char32_t c : code_points(name)) {
    if (is_word_char(c) && !(word.size() > 0 && is_cjk(word.back()) != is_cjk(c))) {
      word.push_back(c);
    } else {
      flush();
      if (is_word_char(c)) word.push_back(c);
    }
  }
  flush();
  return out;
}

std::string redact_name_forms(const std::string& text, std::vector<NameNeedle> needles) {
  if (text.empty() || needles.empty()) return text;
  const common::FoldedText folded = common::fold_text_mapped(text);
  const Chars f = one_script(code_points(folded.text));
  const Chars original = code_points(text);
  if (f.size() != folded.source.size()) return text;
  // Longer names first, so a name that holds another is replaced whole.
  std::stable_sort(needles.begin(), needles.end(), [](const NameNeedle& a, const NameNeedle& b) {
    return a.text.size() > b.text.size();
  });
  std::vector<bool> taken(original.size(), false);
  std::vector<Span> spans;
  for (const NameNeedle& needle : needles) {
    const Chars base = code_points(common::fold_text(needle.text));
    if (base.size() < 2) continue;
    std::vector<Chars> forms = {base, without_marks(base), spelt_out(base), lookalike(base)};
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    for (const Chars& form : forms) {
      if (form.size() < 2) continue;
      for (std::size_t at = f.find(form); at != Chars::npos; at = f.find(form, at + 1)) {
        std::size_t end = at + form.size();
        if (needle.whole_words) {
          if (at > 0 && is_word_char(f[at - 1]) && !is_cjk(f[at - 1])) continue;
          if (end < f.size() && f[end] == U's' && !is_cjk(form.back())) ++end;  // "Zhangs"
          if (end < f.size() && is_word_char(f[end]) && !is_cjk(f[end])) continue;
        }
        const std::size_t from = folded.source[at];
        std::size_t to = end < f.size() ? folded.source[end] : original.size();
        while (to > from + 1 && common::utf8::is_space(static_cast<std::int32_t>(original[to - 1])))
          --to;
        if (std::any_of(taken.begin() + from, taken.begin() + to, [](bool t) { return t; }))
          continue;
        std::fill(taken.begin() + from, taken.begin() + to, true);
        spans.push_back({from, to, needle.placeholder});
      }
    }
  }
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  Chars out;
  std::size_t i = 0;
  for (const Span& s : spans) {
    out.append(original, i, s.begin - i);
    for (char32_t c : code_points(s.placeholder)) out.push_back(c);
    i = s.end;
  }
  out.append(original, i, Chars::npos);
  return to_utf8(out);
}

}  // namespace telemetry
