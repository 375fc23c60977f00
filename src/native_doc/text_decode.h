// Decoding the bytes of a text or delimited file whose encoding is not declared.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace native_doc {

struct DecodedText {
  std::string text;   // UTF-8
  std::string label;  // "UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "GB18030", "Shift_JIS",
                      // "EUC-JP", "Big5"
};

// What a text file that no rule decodes cleanly is refused with (the sidecar's words too; the
// sample table of tests/data/text_encodings holds them for both).
inline constexpr std::string_view kUndecodableText =
    "无法识别此文本文件的编码（不是 UTF-8、UTF-16、GB18030、Big5、Shift_JIS 或 EUC-JP "
    "文本，或含有二进制内容），为免存入乱码已拒绝读取。请将文件另存为 UTF-8 编码后重试。";

// Tries, in order: a UTF-8 byte-order mark, a UTF-16 byte-order mark; then bytes holding NULs are
// UTF-16 without a mark when their NUL pattern says so (NULs at odd positions: little-endian, at
// even ones: big-endian; decoded strictly, free of control characters), else no text at all;
// then plain UTF-8, then strict decodes: Shift_JIS when it has three kana or more (or GB18030
// fails), EUC-JP when it reads as Japanese (three kana or more, and at least 15 % of kana and
// ideographs), Big5 when GB18030 fails or more than a quarter of the two-byte characters lie
// outside GB2312, else GB18030. Bytes that no rule reads cleanly are refused with
// kUndecodableText, never passed on as replacement characters. The sidecar's decoder
// (runtime/core/textdecode.py) follows the same rules; both are tested on the sample files of
// tests/data/text_encodings.
common::Result<DecodedText> decode_text_bytes(std::string_view bytes);

// decode_text_bytes of the first bytes of a longer file (`truncated`): a UTF-8 character or a
// UTF-16 unit cut at the end of the prefix is left out first.
common::Result<DecodedText> decode_text_prefix(std::string_view bytes, bool truncated);

}  // namespace native_doc
