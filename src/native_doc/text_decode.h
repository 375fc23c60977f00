// Decoding the bytes of a text or delimited file whose encoding is not declared.
#pragma once

#include <string>
#include <string_view>

namespace native_doc {

struct DecodedText {
  std::string text;   // UTF-8
  std::string label;  // "UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "GB18030", "Shift_JIS",
                      // "EUC-JP", "Big5", "GB18030 (容错)"
};

// Tries, in order: a UTF-8 byte-order mark, a UTF-16 byte-order mark, plain UTF-8, then strict
// decodes: Shift_JIS when it has three kana or more (or GB18030 fails), EUC-JP when it reads as
// Japanese (three kana or more, and at least 15 % of kana and ideographs), Big5 when GB18030
// fails or more than a quarter of the two-byte characters lie outside GB2312, else GB18030; and
// finally GB18030 with replacement characters. Never fails. The sidecar's decoder
// (runtime/core/textdecode.py) follows the same rules; both are tested on the sample files of
// tests/data/text_encodings.
DecodedText decode_text_bytes(std::string_view bytes);

}  // namespace native_doc
