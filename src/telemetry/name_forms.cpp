#include "telemetry/name_forms.h"

#include <algorithm>
#include <cstdint>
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
  const Chars f = code_points(folded.text);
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
