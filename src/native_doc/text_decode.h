// Decoding the bytes of a text or delimited file whose encoding is not declared.
#pragma once

#include <string>
#include <string_view>

namespace native_doc {

struct DecodedText {
  std::string text;   // UTF-8
  std::string label;  // "UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "GB18030", "Shift_JIS",
                      // "GB18030 (容错)"
};

// Tries, in order: a UTF-8 byte-order mark, a UTF-16 byte-order mark, plain UTF-8, strict
// GB18030 and Shift_JIS (kana decide between the two), and finally GB18030 with replacement
// characters. Never fails.
DecodedText decode_text_bytes(std::string_view bytes);

}  // namespace native_doc
