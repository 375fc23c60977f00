// Decoding the bytes of a text or delimited file whose encoding is not declared.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace native_doc {

struct DecodedText {
  std::string text;   // UTF-8
  std::string label;  // "UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE",
                      // "Windows-1252", "Windows-1251", "KOI8-R", "KOI8-U", "GB18030",
                      // "Shift_JIS", "EUC-JP", "EUC-KR", "CP949", "Big5"
  // The bytes read cleanly in another encoding too, and what the text holds does not settle
  // which one was meant (see decode_text_bytes).
  bool doubtful = false;
};

// The mark after the label of a doubtful choice; the interface words it in its own language.
inline constexpr std::string_view kDoubtfulMark = " (存疑)";

// The label as it is shown and handed on: the encoding, marked when the choice is doubtful.
std::string shown_label(const DecodedText& decoded);

// What a text file that no rule decodes cleanly is refused with (the sample table of
// tests/data/text_encodings holds the words too).
inline constexpr std::string_view kUndecodableText =
    "无法识别此文本文件的编码（不是 UTF-8、UTF-16、UTF-32、GB18030、Big5、Shift_JIS、EUC-JP、"
    "EUC-KR、Windows-1252、Windows-1251 或 KOI8-R 文本，或含有二进制内容），为免存入乱码已拒绝读"
    "取。请将文件另存为 UTF-8 编码后重试。";

// Tries, in order: a UTF-8 byte-order mark; UTF-32 by its mark, or without one when it reads
// strictly in one byte order only; a UTF-16 byte-order mark; then bytes holding NULs are
// UTF-16 without a mark when their NUL pattern says so (NULs at odd positions: little-endian, at
// even ones: big-endian; decoded strictly, free of control characters), else no text at all;
// then plain UTF-8; then one-byte text as its reading decides (see single_byte_text): Cyrillic
// in Windows-1251 or KOI8-R/KOI8-U when the reading's letters are those of Cyrillic words,
// Western text in Windows-1252 when its accented letters sit inside Latin words and belong to
// one language written in it (doubtful on fewer than 20 letters, or letters of two languages);
// then strict decodes, each taken only when it reads cleanly:
// - Shift_JIS when it has three kana or more, or when GB18030 fails;
// - EUC-JP when it reads as Japanese (three kana or more, and at least 15 % of kana and
//   ideographs);
// - Korean when it reads as Korean (three Hangul syllables or more, at least 70 % of the
//   syllables, ideographs and kana, and a fifth of them among the most common syllables of
//   Korean text): "EUC-KR" when that reads it, else "CP949" (its superset);
// - Big5 when GB18030 fails or more than a quarter of the two-byte characters lie outside
//   GB2312;
// - else GB18030.
// EUC-KR and CP949 text always reads cleanly as GB18030 too (as Chinese nonsense), so Korean is
// told by what its reading holds, never by elimination.
// A choice is doubtful when it rests on little: Shift_JIS without three kana (GB18030 failed),
// Korean or Big5 on fewer than 20 characters while GB18030 read cleanly too; or GB18030 while
// the Korean reading was clean, nine tenths Hangul and not ruled out by its syllables (fewer
// than three, or a tenth of them common), or the Big5 reading clean with more than a tenth of
// the characters outside GB2312.
// Bytes that no rule reads cleanly are refused with kUndecodableText, never passed on as
// replacement characters. The import hands the engine the text decoded here, so the viewer of
// originals and the stored transcript read a file alike; the sample files of
// tests/data/text_encodings pin the rules.
common::Result<DecodedText> decode_text_bytes(std::string_view bytes);

// decode_text_bytes of the first bytes of a longer file (`truncated`): a UTF-8 character or a
// UTF-16 unit cut at the end of the prefix is left out first.
common::Result<DecodedText> decode_text_prefix(std::string_view bytes, bool truncated);

}  // namespace native_doc
