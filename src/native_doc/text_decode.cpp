#include "native_doc/text_decode.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "common/utf8.h"

namespace native_doc {
namespace {

// Shift_JIS as browsers decode it (the Windows code page, where 0x5C is a backslash).
constexpr const char* kShiftJisCharset = "CP932";
constexpr const char* kGb18030Charset = "GB18030";
constexpr const char* kEucJpCharset = "EUC-JP";
constexpr const char* kBig5Charset = "BIG5";

class Converter {
 public:
  explicit Converter(const char* from) : cd_(iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; `lossy` turns each undecodable byte (and an incomplete tail) into U+FFFD,
  // otherwise the first one fails the whole conversion.
  std::optional<std::string> run(std::string_view in, bool lossy) {
    if (!ok()) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 3 / 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buf[16384];
    while (src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (rc != static_cast<std::size_t>(-1)) continue;
      const int err = errno;
      if (err == E2BIG) continue;
      if (!lossy) return std::nullopt;
      common::utf8::append(out, 0xFFFD);
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (err == EINVAL) break;  // incomplete sequence at the end
      ++src;
      --src_left;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::optional<std::string> convert(const char* charset, std::string_view in, bool lossy) {
  Converter conv(charset);
  return conv.run(in, lossy);
}

std::string decode_utf16(std::string_view b, bool little_endian) {
  std::u16string units;
  units.reserve(b.size() / 2);
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(b[little_endian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(b[little_endian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  std::string out;
  common::utf8::append_utf16(out, units);
  if (b.size() % 2 != 0) common::utf8::append(out, 0xFFFD);
  return out;
}

// UTF-16 without a mark, strictly: an odd length or an unpaired surrogate fails, and so does a
// control character (other than tab, line feed, form feed and carriage return) or a private-use
// one, which UTF-16 read in the wrong byte order, or bytes that are no UTF-16, give.
std::optional<std::string> strict_utf16_text(std::string_view b, bool little_endian) {
  if (b.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(b.size() * 3 / 2);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    auto unit = [&](std::size_t at) {
      const auto lo = static_cast<unsigned char>(b[little_endian ? at : at + 1]);
      const auto hi = static_cast<unsigned char>(b[little_endian ? at + 1 : at]);
      return static_cast<std::uint32_t>(lo | (hi << 8));
    };
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= b.size()) return std::nullopt;
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    const bool control =
        (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0C && cp != 0x0D) || cp == 0x7F;
    if (control || (cp >= 0xE000 && cp <= 0xF8FF)) return std::nullopt;
    common::utf8::append(out, cp);
  }
  return out;
}

// UTF-16 without a byte-order mark, told by its NUL bytes: the high bytes of the ASCII characters
// it holds (spaces, line ends, digits) fall at odd positions in little-endian text and at even
// ones in big-endian text. The NUL-bearing parity must hold twice the NULs of the other
// (ideographs whose low byte is 0 put a few NULs on the other side).
std::optional<DecodedText> utf16_by_nuls(std::string_view b) {
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\0') ++(i % 2 ? odd : even);
  }
  bool little_endian;
  if (odd > 0 && odd >= 2 * even)
    little_endian = true;
  else if (even > 0 && even >= 2 * odd)
    little_endian = false;
  else
    return std::nullopt;
  auto text = strict_utf16_text(b, little_endian);
  if (!text) return std::nullopt;
  return DecodedText{std::move(*text), little_endian ? "UTF-16LE" : "UTF-16BE"};
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// UTF-16 after its mark, in the manner of the Encoding Standard: a further mark overrides the
// byte order, and malformed input becomes U+FFFD.
std::string decode_after_utf16_mark(std::string_view b, bool little_endian) {
  if (starts_with(b, "\xEF\xBB\xBF")) return common::utf8::lossy(b.substr(3));
  if (starts_with(b, "\xFF\xFE")) return decode_utf16(b.substr(2), true);
  if (starts_with(b, "\xFE\xFF")) return decode_utf16(b.substr(2), false);
  return decode_utf16(b, little_endian);
}

// Kana (U+3040 to U+30FF) and ideographs among the first 4,000 characters.
struct ScriptCounts {
  std::size_t kana = 0;
  std::size_t han = 0;
};

ScriptCounts script_counts(std::string_view text) {
  ScriptCounts c;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 4000; ++chars) {
    const auto cp = common::utf8::next(text, i);
    if (cp >= 0x3040 && cp <= 0x30FF)
      ++c.kana;
    else if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF))
      ++c.han;
  }
  return c;
}

// Japanese text: three kana or more, and kana at least 15 % of kana and ideographs together
// (Chinese text that quotes a katakana word stays Chinese).
bool reads_as_japanese(const ScriptCounts& c) {
  return c.kana >= 3 && c.kana * 100 >= 15 * (c.kana + c.han);
}

// Whether the bytes, walked as GB18030, have more than a quarter of their two-byte characters
// outside the GB2312 area (lead 0xA1-0xF7, trail 0xA1-0xFE): Big5 text puts about four in ten
// trail bytes below 0x7F, simplified Chinese in GB18030 almost none.
bool mostly_outside_gb2312(std::string_view b) {
  std::size_t inside = 0, outside = 0;
  for (std::size_t i = 0; i < b.size();) {
    const auto lead = static_cast<unsigned char>(b[i]);
    if (lead < 0x81 || lead == 0xFF || i + 1 >= b.size()) {
      ++i;
      continue;
    }
    const auto trail = static_cast<unsigned char>(b[i + 1]);
    if (trail >= 0x30 && trail <= 0x39) {
      i += 4;
      continue;
    }
    if (lead >= 0xA1 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE)
      ++inside;
    else
      ++outside;
    i += 2;
  }
  return outside * 4 > inside + outside;
}

}  // namespace

common::Result<DecodedText> decode_text_bytes(std::string_view b) {
  if (b.empty()) return DecodedText{"", "UTF-8"};
  const bool utf8_mark = b.size() > 2 && starts_with(b, "\xEF\xBB\xBF");
  if (utf8_mark && common::utf8::is_valid(b.substr(3)) &&
      b.substr(3).find('\0') == std::string_view::npos) {
    return DecodedText{std::string(b.substr(3)), "UTF-8-BOM"};
  }
  if (b.size() >= 2 && starts_with(b, "\xFF\xFE")) {
    return DecodedText{decode_after_utf16_mark(b.substr(2), true), "UTF-16LE"};
  }
  if (b.size() >= 2 && starts_with(b, "\xFE\xFF")) {
    return DecodedText{decode_after_utf16_mark(b.substr(2), false), "UTF-16BE"};
  }
  if (b.find('\0') != std::string_view::npos) {
    if (!utf8_mark) {
      if (auto utf16 = utf16_by_nuls(b)) return std::move(*utf16);
    }
    return common::Error{std::string(kUndecodableText)};
  }
  if (common::utf8::is_valid(b)) return DecodedText{std::string(b), "UTF-8"};
  auto gb = convert(kGb18030Charset, b, false);
  auto sjis = convert(kShiftJisCharset, b, false);
  if (gb && sjis) {
    if (script_counts(*sjis).kana >= 3) return DecodedText{std::move(*sjis), "Shift_JIS"};
  } else if (sjis && !gb) {
    return DecodedText{std::move(*sjis), "Shift_JIS"};
  }
  if (auto euc = convert(kEucJpCharset, b, false); euc && reads_as_japanese(script_counts(*euc)))
    return DecodedText{std::move(*euc), "EUC-JP"};
  if (auto big5 = convert(kBig5Charset, b, false); big5 && (!gb || mostly_outside_gb2312(b)))
    return DecodedText{std::move(*big5), "Big5"};
  if (gb) return DecodedText{std::move(*gb), "GB18030"};
  return common::Error{std::string(kUndecodableText)};
}

common::Result<DecodedText> decode_text_prefix(std::string_view b, bool truncated) {
  if (!truncated) return decode_text_bytes(b);
  const bool utf16 = starts_with(b, "\xFF\xFE") || starts_with(b, "\xFE\xFF") ||
                     b.find('\0') != std::string_view::npos;
  if (utf16 && b.size() % 2 != 0) return decode_text_bytes(b.substr(0, b.size() - 1));
  // The last UTF-8 sequence: its lead byte within the last three, fewer bytes than it needs.
  for (std::size_t back = 1; back <= 3 && back <= b.size(); ++back) {
    const auto byte = static_cast<unsigned char>(b[b.size() - back]);
    if (byte >= 0x80 && byte < 0xC0) continue;
    if (byte >= 0xC0) {
      const std::size_t need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      if (need > back) return decode_text_bytes(b.substr(0, b.size() - back));
    }
    break;
  }
  return decode_text_bytes(b);
}

}  // namespace native_doc
