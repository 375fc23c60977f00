/*
 * Converts text to NFC through ICU, and answers the input bytes unchanged whenever a check or an
 * ICU step fails.
 */
#include "platform/text_form.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "common/utf8.h"

namespace platform {

std::string to_nfc(std::string_view utf8) {
  // ICU takes the length as int32_t, so a longer text is turned away before the cast below could
  // overflow.
  if (utf8.size() > INT32_MAX || !common::utf8::is_valid(utf8)) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::string(utf8);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return std::string(utf8);
  // ICU calls do nothing when handed a failed status, so an error from the check must be cleared
  // before normalizing.
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

}  // namespace platform
