/*
 * Turns text into its search form and maps matches in that form back to the stored text. `fold`
 * decodes the text into `Char` records that carry their source positions, folds them, and passes
 * them to `join_and_collapse`, which drops joining hyphens and collapses white space. Positions
 * count characters, not bytes, and both the folding and the walks over the stored text count them
 * with `utf8::next`, so the indices agree. `match_ranges` expects needles that are already folded,
 * and its ranges can be given to `range_text` with the same text.
 */
#include "common/text_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"

namespace common {
namespace {

// Fills the positions on the unmapped path, where they are never put out.
constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

bool dropped(std::uint32_t cp) {
  return cp == 0xAD || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

bool is_hyphen(std::uint32_t cp) { return cp == '-' || cp == 0x2010 || cp == 0x2011; }

bool is_line_break(std::uint32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool is_letter(std::uint32_t cp) {
  // Setting bit 0x20 lower-cases an ASCII letter, so one range test covers both cases.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  // Marks count too, so a letter that keeps a separate accent after normalisation can still stand
  // beside a dropped hyphen.
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// The instance belongs to ICU and must not be deleted. It is fetched once, and a failure is
// remembered as null, which callers must test for.
const icu::Normalizer2* nfkc() {
  static const icu::Normalizer2* n = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* got = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? got : nullptr;
  }();
  return n;
}

// NFKC, full case folding, NFKC; the text unchanged when the library has no NFKC data.
icu::UnicodeString fold_chars(const icu::UnicodeString& in) {
  const icu::Normalizer2* n = nfkc();
  if (n == nullptr) return icu::UnicodeString(in).foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = n->normalize(in, status);
  if (U_FAILURE(status)) s = in;
  s.foldCase(U_FOLD_CASE_DEFAULT);
  status = U_ZERO_ERROR;
  // Folding can break the normal form: U+0390 folds to three characters, an iota and two marks,
  // which this second pass composes again.
  icu::UnicodeString t = n->normalize(s, status);
  return U_FAILURE(status) ? s : t;
}

struct Char {
  std::uint32_t cp;
  std::size_t source;
  std::size_t end;  // one past the last character of the source that folded into this one
};

// Steps 3 and 4 of the form over folded characters.
FoldedText join_and_collapse(const std::vector<Char>& chars, bool mapped) {
  FoldedText out;
  out.text.reserve(chars.size());
  if (mapped) {
    out.source.reserve(chars.size());
    out.source_end.reserve(chars.size());
  }
  std::uint32_t last = 0;  // the last character put out, 0 before the first
  auto put = [&](std::uint32_t cp, std::size_t source, std::size_t end) {
    if (cp < 0x80) {
      out.text.push_back(static_cast<char>(cp));
    } else {
      utf8::append(out.text, cp);
    }
    if (mapped) {
      out.source.push_back(source);
      out.source_end.push_back(end);
    }
    last = cp;
  };
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint32_t cp = chars[i].cp;
    // `last` is what was put out, not the previous input character, so a hyphen after a space or
    // another hyphen stays.
    if (is_hyphen(cp) && last != 0 && is_letter(last)) {
      std::size_t j = i + 1;
      int breaks = 0;
      while (j < n && utf8::is_space(static_cast<std::int32_t>(chars[j].cp))) {
        // The CR of a CR LF pair is not counted, so the pair makes one break.
        const bool crlf = chars[j].cp == '\r' && j + 1 < n && chars[j + 1].cp == '\n';
        if (is_line_break(chars[j].cp) && !crlf) ++breaks;
        ++j;
      }
      if (j < n && breaks <= 1 && is_letter(chars[j].cp)) {
        // Jumps to the letter, leaving out both hyphen and white space. With two breaks, as in
        // "read-\n\nable", the hyphen stays and the result is "read- able".
        i = j;
        continue;
      }
    }
    if (utf8::is_space(static_cast<std::int32_t>(cp))) {
      std::size_t j = i;
      while (j < n && utf8::is_space(static_cast<std::int32_t>(chars[j].cp))) ++j;
      // White space at the start (`last` is 0) or at the end (`j == n`) puts out nothing.
      // Elsewhere the one space covers the source of the whole run.
      if (last != 0 && j < n) put(' ', chars[i].source, chars[j - 1].end);
      i = j;
      continue;
    }
    put(cp, chars[i].source, chars[i].end);
    ++i;
  }
  return out;
}

void append_folded(std::vector<Char>& out, const icu::UnicodeString& folded, std::size_t source,
                   std::size_t end) {
  for (std::int32_t k = 0; k < folded.length();) {
    const UChar32 c = folded.char32At(k);
    // A character above U+FFFF takes two UTF-16 units, so the step must be its length.
    k += U16_LENGTH(c);
    out.push_back(Char{static_cast<std::uint32_t>(c), source, end});
  }
}

FoldedText fold(std::string_view text, bool mapped) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  bool ascii = true;
  std::size_t index = 0;
  for (std::size_t i = 0; i < text.size(); ++index) {
    std::int32_t cp = utf8::next(text, i);
    if (cp < 0) cp = 0xFFFD;
    const auto c = static_cast<std::uint32_t>(cp);
    if (c >= 0x80) ascii = false;
    // The loop still advances `index`, so in "a", U+00AD, "b" the "b" keeps source 2.
    if (dropped(c)) continue;
    chars.push_back(Char{c, index, index + 1});
  }
  // For pure ASCII, normalisation changes nothing and case folding only lower-cases, so ICU is not
  // needed.
  if (ascii) {
    for (Char& c : chars) {
      if (c.cp >= 'A' && c.cp <= 'Z') c.cp += 32;
    }
    return join_and_collapse(chars, mapped);
  }
  std::vector<Char> folded;
  folded.reserve(chars.size() + chars.size() / 4);
  if (!mapped) {
    icu::UnicodeString s;
    for (const Char& c : chars) s.append(static_cast<UChar32>(c.cp));
    append_folded(folded, fold_chars(s), kNoSource, kNoSource);
    return join_and_collapse(folded, false);
  }
  // Each run from one normalisation boundary to the next folds on its own, so that every
  // character of the form knows the character it came from: the first of its run.
  const icu::Normalizer2* n = nfkc();
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i + 1;
    // Characters that may combine with the one before must fold together: "e" and U+0301 form one
    // run and give one U+00E9, whose range covers both.
    while (j < chars.size() && n != nullptr &&
           !n->hasBoundaryBefore(static_cast<UChar32>(chars[j].cp)))
      ++j;
    const std::uint32_t c = chars[i].cp;
    if (j == i + 1 && c < 0x80) {
      folded.push_back(Char{c >= 'A' && c <= 'Z' ? c + 32 : c, chars[i].source, chars[i].end});
    } else if (j == i + 1 && n != nullptr && n->isInert(static_cast<UChar32>(c)) &&
               !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_CASEFOLDED)) {
      // most letters of most scripts: as they are
      folded.push_back(Char{c, chars[i].source, chars[i].end});
    } else {
      icu::UnicodeString s;
      for (std::size_t k = i; k < j; ++k) s.append(static_cast<UChar32>(chars[k].cp));
      // Every character of the result gets the whole run's range. The ligature U+FB01 gives "f"
      // and "i", both pointing to the ligature, so a match on "f" alone shows all of it.
      append_folded(folded, fold_chars(s), chars[i].source, chars[j - 1].end);
    }
    i = j;
  }
  return join_and_collapse(folded, true);
}

}  // namespace

std::string fold_text(std::string_view text) { return fold(text, false).text; }

FoldedText fold_text_mapped(std::string_view text) { return fold(text, true); }

std::vector<TextRange> match_ranges(std::string_view text,
                                    const std::vector<std::string>& folded_needles) {
  std::vector<TextRange> found;
  bool any = false;
  for (const auto& needle : folded_needles) any = any || !needle.empty();
  if (!any || text.empty()) return found;
  const FoldedText folded = fold_text_mapped(text);
  // The character of the form at each of its bytes.
  std::vector<std::size_t> char_at(folded.text.size() + 1, 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < folded.text.size(); ++k) {
    const std::size_t start = i;
    utf8::next(folded.text, i);
    for (std::size_t b = start; b < i; ++b) char_at[b] = k;
  }
  char_at[folded.text.size()] = k;
  for (const auto& needle : folded_needles) {
    // An empty needle would be found at every position.
    if (needle.empty()) continue;
    for (std::size_t at = folded.text.find(needle); at != std::string::npos;
         at = folded.text.find(needle, at + 1)) {
      const std::size_t first = char_at[at];
      const std::size_t last = char_at[at + needle.size()];  // one past the match
      if (last <= first || last > folded.source.size()) continue;
      found.push_back(TextRange{folded.source[first], folded.source_end[last - 1]});
    }
  }
  if (found.empty()) return found;
  std::sort(found.begin(), found.end(), [](const TextRange& a, const TextRange& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  // Whether each character of the text is white space, for joining stretches across it.
  std::vector<bool> space;
  space.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) space.push_back(utf8::is_space(utf8::next(text, i)));
  auto only_space = [&](std::size_t from, std::size_t to) {
    for (std::size_t c = from; c < to; ++c)
      if (c >= space.size() || !space[c]) return false;
    return true;
  };
  std::vector<TextRange> out;
  for (const TextRange& r : found) {
    // Sorting by start means only the last stretch can take in the next one. In "Version 2.0,
    // January", [0,7), [8,12) and [13,20) have only spaces between them and become [0,20).
    if (!out.empty() && (r.start <= out.back().end || only_space(out.back().end, r.start))) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::string range_text(std::string_view text, TextRange range) {
  std::string out;
  std::size_t c = 0;
  // A range that runs past the text stops at its end.
  for (std::size_t i = 0; i < text.size() && c < range.end; ++c) {
    const std::size_t start = i;
    const std::int32_t cp = utf8::next(text, i);
    if (c < range.start) continue;
    if (cp < 0) {
      utf8::append(out, 0xFFFD);
    } else {
      // Copies the stored bytes, so case and width stay as written.
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool has_word(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t cp = utf8::next(text, i);
    if (cp < 0) continue;
    if (cp < 0x80) {
      if (((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z')) return true;
      continue;
    }
    // Marks alone do not count here, unlike in `is_letter`.
    if (u_isalpha(cp)) return true;
  }
  return false;
}

}  // namespace common
