#include "native_doc/text_decode.h"
#include "native_doc/native_errors.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/utf8.h"

namespace native_doc {
namespace {

// Shift_JIS as browsers decode it (the Windows code page, where 0x5C is a backslash).
constexpr const char* kShiftJisCharset = "CP932";
constexpr const char* kGb18030Charset = "GB18030";
constexpr const char* kEucJpCharset = "EUC-JP";
constexpr const char* kBig5Charset = "BIG5";
constexpr const char* kEucKrCharset = "EUC-KR";
// Unified Hangul Code, EUC-KR's superset with the 8,822 syllables that it lacks.
constexpr const char* kCp949Charset = "CP949";

// Fewer characters of its script than this leave a choice doubtful when another reading was
// clean too.
constexpr std::size_t kThinEvidence = 20;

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

// Kana (U+3040 to U+30FF), ideographs and Hangul syllables among the first 4,000 characters;
// `common_hangul` counts the syllables among the most common ones of Korean text.
struct ScriptCounts {
  std::size_t kana = 0;
  std::size_t han = 0;
  std::size_t hangul = 0;
  std::size_t common_hangul = 0;
};

// The particles, endings and stems that make up about three fifths of the syllables of running
// Korean text (Debian's Korean manual pages: 54 to 72 %). Chinese read as Korean gives
// syllables from anywhere in the table: at most 7 % of them fall here.
constexpr std::u32string_view kCommonHangul =
    U"이다는의에하고을가를지기서한리사로도자니나으수어대시인아주해정적일그있게요전제보것라우부"
    U"여면상들만내문과되비소장성위구세와없할했된합용원화동경러신치스트드습입";

ScriptCounts script_counts(std::string_view text) {
  ScriptCounts c;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 4000; ++chars) {
    const auto cp = common::utf8::next(text, i);
    if (cp >= 0x3040 && cp <= 0x30FF) {
      ++c.kana;
    } else if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) {
      ++c.han;
    } else if (cp >= 0xAC00 && cp <= 0xD7A3) {
      ++c.hangul;
      if (kCommonHangul.find(static_cast<char32_t>(cp)) != std::u32string_view::npos)
        ++c.common_hangul;
    }
  }
  return c;
}

// Japanese text: three kana or more, and kana at least 15 % of kana and ideographs together
// (Chinese text that quotes a katakana word stays Chinese).
bool reads_as_japanese(const ScriptCounts& c) {
  return c.kana >= 3 && c.kana * 100 >= 15 * (c.kana + c.han);
}

// Korean text: three Hangul syllables or more, at least 70 % of the syllables, ideographs and
// kana together, and a fifth of the syllables among the common ones.
bool reads_as_korean(const ScriptCounts& c) {
  return c.hangul >= 3 && c.hangul * 100 >= 70 * (c.hangul + c.han + c.kana) &&
         c.common_hangul * 5 >= c.hangul;
}

// A Korean reading that is nearly all Hangul and that the common syllables neither confirm nor
// rule out: too few syllables to tell, or a tenth of them common (Chinese read as Korean has
// none or a few in a hundred).
bool korean_left_open(const ScriptCounts& c) {
  const bool nearly_all = c.hangul > 0 && c.hangul * 100 >= 90 * (c.hangul + c.han + c.kana);
  return nearly_all && (c.hangul < 3 || c.common_hangul * 10 >= c.hangul);
}

// The share of the two-byte characters that lie outside the GB2312 area (lead 0xA1-0xF7, trail
// 0xA1-0xFE) when the bytes are walked as GB18030, and how many two-byte characters there are.
struct Gb2312Share {
  std::size_t inside = 0;
  std::size_t outside = 0;
  std::size_t total() const { return inside + outside; }
};

Gb2312Share gb2312_share(std::string_view b) {
  Gb2312Share s;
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
      ++s.inside;
    else
      ++s.outside;
    i += 2;
  }
  return s;
}

// More than a quarter of the two-byte characters outside GB2312: Big5 text puts 31 to 52 % of
// them there (Debian's traditional Chinese manual pages), simplified Chinese in GB18030 none.
bool mostly_outside_gb2312(const Gb2312Share& s) { return s.outside * 4 > s.total(); }

// C1 control characters: no text file holds them, but some converters give them for bytes
// 0x80-0x9F that their encoding does not assign (glibc's EUC-KR does).
bool has_c1_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = common::utf8::next(text, i);
    if (cp >= 0x80 && cp <= 0x9F) return true;
  }
  return false;
}

bool has_private_use(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = common::utf8::next(text, i);
    if (cp >= 0xE000 && cp <= 0xF8FF) return true;
  }
  return false;
}

// A strict reading that holds only characters text has.
std::optional<std::string> text_only(std::optional<std::string> reading) {
  if (reading && has_c1_control(*reading)) return std::nullopt;
  return reading;
}

DecodedText chosen(std::string text, const char* label, bool doubtful = false) {
  return DecodedText{std::move(text), label, doubtful};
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
    return native_doc_error(NativeDocError::kUndecodable);
  }
  if (common::utf8::is_valid(b)) return DecodedText{std::string(b), "UTF-8"};
  // A strict GB18030 reading may still hold private-use characters, which the rows no
  // character was ever assigned to give (Big5 read as GB18030 does): kept only as a last resort.
  auto gb_any = convert(kGb18030Charset, b, false);
  auto gb = gb_any && !has_private_use(*gb_any) ? gb_any : std::nullopt;
  auto sjis = text_only(convert(kShiftJisCharset, b, false));
  if (gb && sjis) {
    if (script_counts(*sjis).kana >= 3) return chosen(std::move(*sjis), "Shift_JIS");
  } else if (sjis && !gb) {
    return chosen(std::move(*sjis), "Shift_JIS", script_counts(*sjis).kana < 3);
  }
  if (auto euc = text_only(convert(kEucJpCharset, b, false));
      euc && reads_as_japanese(script_counts(*euc)))
    return chosen(std::move(*euc), "EUC-JP");
  std::optional<ScriptCounts> korean_counts;
  auto korean = text_only(convert(kEucKrCharset, b, false));
  const bool euc_kr = korean.has_value();
  if (!korean) korean = text_only(convert(kCp949Charset, b, false));
  if (korean) {
    korean_counts = script_counts(*korean);
    if (reads_as_korean(*korean_counts)) {
      const bool thin = gb && korean_counts->hangul < kThinEvidence;
      return chosen(std::move(*korean), euc_kr ? "EUC-KR" : "CP949", thin);
    }
  }
  const Gb2312Share share = gb2312_share(b);
  auto big5 = text_only(convert(kBig5Charset, b, false));
  if (big5 && (!gb || mostly_outside_gb2312(share))) {
    const bool thin = gb && share.total() < kThinEvidence;
    return chosen(std::move(*big5), "Big5", thin);
  }
  if (gb) {
    const bool doubtful = (korean_counts && korean_left_open(*korean_counts)) ||
                          (big5 && share.outside * 10 > share.total());
    return chosen(std::move(*gb), "GB18030", doubtful);
  }
  if (gb_any) return chosen(std::move(*gb_any), "GB18030", true);
  return native_doc_error(NativeDocError::kUndecodable);
}

std::string shown_label(const DecodedText& decoded) {
  return decoded.doubtful ? decoded.label + std::string(kDoubtfulMark) : decoded.label;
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
