// Unicode's composed normal form (NFC), by ICU: the form stored page text takes, whichever
// producer drew it ("u" + U+0308 becomes "ü").
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text in NFC; nothing else about it changes. Text that is not UTF-8 is answered as it is.
std::string to_nfc(std::string_view utf8);

}  // namespace platform
