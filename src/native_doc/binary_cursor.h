// Little-endian reading of a byte buffer for the binary workbook formats (used only inside
// native_doc). Reads past the end set a flag and answer zeros instead of running off.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace native_doc {

class Cursor {
 public:
  explicit Cursor(std::string_view data) : d_(data) {}
  bool failed() const { return failed_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return pos_ <= d_.size() ? d_.size() - pos_ : 0; }
  bool at_end() const { return pos_ >= d_.size(); }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  double f64() {
    const std::uint64_t bits = take(8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string_view bytes(std::size_t n) {
    if (n > left()) {
      failed_ = true;
      pos_ = d_.size();
      return {};
    }
    auto v = d_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  void skip(std::size_t n) { bytes(n); }
  // `count` UTF-16LE code units as UTF-8.
  std::string utf16(std::size_t count) {
    auto raw = bytes(count * 2);
    std::u16string u;
    u.reserve(raw.size() / 2);
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
      u.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(raw[i]) |
                                        (static_cast<std::uint8_t>(raw[i + 1]) << 8)));
    }
    std::string out;
    common::utf8::append_utf16(out, u);
    return out;
  }

 private:
  std::uint64_t take(std::size_t n) {
    auto raw = bytes(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(raw[i])) << (8 * i);
    }
    return v;
  }
  std::string_view d_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// An RK number of the binary formats: a 30-bit integer or the high bits of a double, either
// possibly divided by 100.
inline double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 0x2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 0x1) ? v / 100.0 : v;
}

// The display text of a cell error code.
inline const char* error_text(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "#ERR!";
  }
}

}  // namespace native_doc
