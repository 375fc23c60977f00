// The search form of text: what the evidence search indexes and looks up, and what the quote
// check and the redaction scan compare. The stand-in computes the same form in
// runtime/core/matchtext.py; tests/data/text_fold.json holds the cases both sides must agree on.
//
// The form, in order:
//  1. soft hyphens and zero-width characters (U+00AD, U+200B..U+200D, U+2060, U+FEFF) dropped;
//  2. compatibility normalisation (NFKC: full and half width as one, ligatures and mathematical
//     letters as plain ones, composed and decomposed letters as one), full case folding for
//     every script, then NFKC again;
//  3. a hyphen (U+002D, U+2010, U+2011) after a letter and before a letter, with white space
//     between holding at most one line break, dropped with that white space ("read-\nable" is
//     "readable");
//  4. white-space runs (Unicode White_Space) as one space, none at either end.
// Diacritics stay: "resume" and "résumé" differ. A letter here is a character of general
// category L or M.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The search form of UTF-8 text; a malformed sequence reads as U+FFFD.
std::string fold_text(std::string_view text);

// The search form with, for each of its characters, the index of the character of `text` it
// came from (characters counted as Unicode scalar values, a malformed byte as one), and the end
// (one past the last) of the characters of `text` that folded into it, so that a match in the
// form can be shown in the text as stored.
struct FoldedText {
  std::string text;
  std::vector<std::size_t> source;
  std::vector<std::size_t> source_end;
};
FoldedText fold_text_mapped(std::string_view text);

// A stretch of a text as stored, in characters (Unicode scalar values, a malformed byte as one):
// from `start` up to, not including, `end`.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TextRange&) const = default;
};

// Where the needles (each already in the search form) occur in the search form of `text`, as
// stretches of `text` as stored, in order: every occurrence of every needle, overlapping ones
// joined, and ones with nothing but white space of `text` between them joined into one, so that
// "Version 2.0, January" is one stretch for the needles "version", "2.0," and "january".
std::vector<TextRange> match_ranges(std::string_view text,
                                    const std::vector<std::string>& folded_needles);

// The characters [range.start, range.end) of `text` (malformed bytes as U+FFFD).
std::string range_text(std::string_view text, TextRange range);

// Whether the text holds a letter (general category L) of any script: a lone number, page
// label or mark holds none.
bool has_word(std::string_view text);

}  // namespace common
