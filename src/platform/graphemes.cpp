#include "platform/graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <vector>

namespace platform::graphemes {
namespace {

// The byte offsets of every character boundary, 0 and the end included. Text ICU cannot read
// falls back to one character per byte, which only over-counts.
std::vector<std::size_t> boundaries(std::string_view utf8) {
  std::vector<std::size_t> out{0};
  if (utf8.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_SUCCESS(status) && it) {
    it->setText(text, status);
    if (U_SUCCESS(status)) {
      for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        out.push_back(static_cast<std::size_t>(b));
    }
  }
  if (text != nullptr) utext_close(text);
  if (out.size() == 1) {
    for (std::size_t i = 1; i <= utf8.size(); ++i) out.push_back(i);
  }
  return out;
}

}  // namespace

std::size_t count(std::string_view utf8) { return boundaries(utf8).size() - 1; }

std::string drop(std::string_view utf8, std::size_t n) {
  auto b = boundaries(utf8);
  if (n >= b.size() - 1) return {};
  return std::string(utf8.substr(b[n]));
}

std::string last(std::string_view utf8) {
  auto b = boundaries(utf8);
  if (b.size() < 2) return {};
  return std::string(utf8.substr(b[b.size() - 2]));
}

}  // namespace platform::graphemes
