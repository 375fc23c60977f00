#include "native_doc/text_decode.h"
#include "native_doc/native_errors.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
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
constexpr const char* kCp1252Charset = "CP1252";
constexpr const char* kCp1251Charset = "CP1251";
constexpr const char* kCp1250Charset = "CP1250";
constexpr const char* kCp1254Charset = "CP1254";
// KOI8-U reads every KOI8-R byte alike but eight box-drawing ones, which it gives Ukrainian
// letters: read as KOI8-U, named KOI8-R unless one of those eight bytes is there.
constexpr const char* kKoi8Charset = "KOI8-U";
constexpr std::string_view kKoi8UOnlyBytes = "\xA4\xA6\xA7\xAD\xB4\xB6\xB7\xBD";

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

// A code point that text holds: no control character (other than tab, line feed, form feed and
// carriage return), surrogate or private-use character, nothing past U+10FFFF. UTF-16 or UTF-32
// read in the wrong byte order, or bytes that are neither, give such code points.
bool text_code_point(std::uint32_t cp) {
  const bool control =
      (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0C && cp != 0x0D) || cp == 0x7F;
  return !control && !(cp >= 0xD800 && cp <= 0xDFFF) && !(cp >= 0xE000 && cp <= 0xF8FF) &&
         cp <= 0x10FFFF;
}

// UTF-32 strictly: a length that is no multiple of four or any code point text does not hold
// fails, and so, with `mostly_bmp`, do more than a tenth of characters past U+FFFF (UTF-16 text
// read as UTF-32 gives them; text written in UTF-32 has few).
std::optional<std::string> strict_utf32_text(std::string_view b, bool little_endian,
                                             bool mostly_bmp) {
  if (b.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(b.size());
  std::size_t past_bmp = 0;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const auto byte = static_cast<unsigned char>(b[i + (little_endian ? 3 - k : k)]);
      cp = (cp << 8) | byte;
    }
    if (!text_code_point(cp)) return std::nullopt;
    if (cp > 0xFFFF) ++past_bmp;
    common::utf8::append(out, cp);
  }
  if (mostly_bmp && past_bmp * 10 > b.size() / 4) return std::nullopt;
  return out;
}

// UTF-32 after its mark (FF FE 00 00 little-endian, 00 00 FE FF big-endian), or without one
// when it reads strictly, mostly below U+10000, in exactly one byte order.
std::optional<DecodedText> utf32_text(std::string_view b) {
  if (starts_with(b, std::string_view("\xFF\xFE\0\0", 4))) {
    if (auto t = strict_utf32_text(b.substr(4), true, false))
      return DecodedText{std::move(*t), "UTF-32LE"};
  }
  if (starts_with(b, std::string_view("\0\0\xFE\xFF", 4))) {
    if (auto t = strict_utf32_text(b.substr(4), false, false))
      return DecodedText{std::move(*t), "UTF-32BE"};
  }
  if (b.size() < 4 || b.find('\0') == std::string_view::npos) return std::nullopt;
  auto le = strict_utf32_text(b, true, true);
  auto be = strict_utf32_text(b, false, true);
  if (le && !be) return DecodedText{std::move(*le), "UTF-32LE"};
  if (be && !le) return DecodedText{std::move(*be), "UTF-32BE"};
  return std::nullopt;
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

bool is_ascii_letter(std::int32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

// A strict reading that holds only characters text has.
std::optional<std::string> text_only(std::optional<std::string> reading) {
  if (reading && has_c1_control(*reading)) return std::nullopt;
  return reading;
}

// Whether a reading is Latin text whose accented letters a CJK encoding read as ideographs,
// kana or Hangul ("f黵 Benutzer", "殚n waarde"): a fifth of those stand in runs of one or two
// that touch a Latin letter, where text written in these scripts has at most a few in a
// hundred (Debian's Chinese, Japanese and Korean manual pages: 0-3 %; Western, Central
// European and Turkish ones read so: 33-100 %).
bool is_cjk_char(std::int32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF61 && cp <= 0xFF9F);
}

bool latin_text_misread(std::string_view text) {
  std::size_t cjk = 0, touching = 0;
  std::size_t run = 0;            // the CJK characters of the run being read
  bool run_after_letter = false;  // the run follows a Latin letter
  std::int32_t last = 0;
  for (std::size_t i = 0; i <= text.size();) {
    const std::int32_t cp = i < text.size() ? common::utf8::next(text, i) : (++i, 0);
    if (is_cjk_char(cp)) {
      if (run == 0) run_after_letter = is_ascii_letter(last);
      ++run;
      ++cjk;
    } else if (run > 0) {
      if (run <= 2 && (run_after_letter || is_ascii_letter(cp))) touching += run;
      run = 0;
    }
    last = cp;
  }
  return cjk > 0 && touching * 5 >= cjk;
}

// A strict reading in a CJK encoding that is text of its script.
std::optional<std::string> cjk_text(std::optional<std::string> reading) {
  reading = text_only(std::move(reading));
  if (reading && latin_text_misread(*reading)) return std::nullopt;
  return reading;
}

DecodedText chosen(std::string text, const char* label, bool doubtful = false) {
  return DecodedText{std::move(text), label, doubtful};
}

// ---------------------------------------------------------------- one-byte encodings
// Text in a one-byte encoding reads cleanly in every other one: what the reading holds decides.
// Cyrillic (Windows-1251, KOI8-R/KOI8-U) read right is words of Cyrillic letters, four fifths
// of them among the sixteen most common letters of the Cyrillic languages; read in the other
// encoding the same bytes give under three fifths of them (Debian's Russian, Ukrainian and
// Serbian manual pages: 0.79-0.88 against 0.52-0.60). Western text (Windows-1252) read right
// puts its accented letters inside words of Latin letters, and they are the letters of one
// language that writes in it; Cyrillic read so gives whole words of accented letters, Central
// European and Turkish text (Windows-1250, -1254) a mix of several languages' letters or
// symbols inside words (³ for ł, º for ș), and CJK text symbols and accented letters in runs.

// The letters of the languages written in Windows-1252, lower case (with é, which all of them
// borrow). French writes ÿ only in a few names; bytes that are no text are full of it (0xFF).
constexpr std::u32string_view kWesternLetters[] = {
    U"àâæçéèêëîïôœùûü",  // French
    U"äöüßé",            // German
    U"áéíóúñü",          // Spanish
    U"áâãàçéêíóôõúü",    // Portuguese
    U"àèéìíòóùúî",       // Italian
    U"áéíóúàèëïöüç",     // Dutch
    U"æøåéóü",           // Danish and Norwegian
    U"åäöéü",            // Swedish
    U"äöåéšž",           // Finnish
    U"áðéíóúýþæö",       // Icelandic
    U"àçéèíïòóúü",       // Catalan
};
// The letters of the languages written in Windows-1250, lower case: a Western reading on little
// evidence is doubtful when the same bytes read as one of these too (or as Turkish, below).
constexpr std::u32string_view kCentralEuropeanLetters[] = {
    U"áčďéěíňóřšťúůýž",    // Czech
    U"áäčďéíĺľňóôŕšťúýž",  // Slovak
    U"ąćęłńóśźż",          // Polish
    U"áéíóöőúüű",          // Hungarian
    U"čćđšžé",             // Slovenian, Croatian, Bosnian
    U"ăâîșşțţ",            // Romanian
};
// The letters of Turkish, lower case, as Windows-1254 writes them (ı for the dotless i).
constexpr std::u32string_view kTurkishLetters[] = {U"çğıöşüâîû"};
constexpr std::u32string_view kCommonCyrillic = U"оаеинтсрвлкмдпуі";
// Marks between or around words that text in these encodings holds.
constexpr std::u32string_view kTextMarks = U"\u00A0\u00AD‘’‚“”„–—…•«»‹›°§©®™€£¥¢№±·×÷¶´¡¿ªº†‡‰ˆ˜";
// Of those, the ones a word may hold: "don’t", "l·l", "A–B".
constexpr std::u32string_view kInWordMarks = U"’·–\u00AD";
// Characters looked at for a reading's evidence.
constexpr std::size_t kSingleByteSample = 1 << 16;

bool is_cyrillic_letter(std::int32_t cp) {
  return (cp >= 0x400 && cp <= 0x45F) || cp == 0x490 || cp == 0x491;
}
bool is_western_letter(std::int32_t cp) {
  return (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7) || cp == 0x152 || cp == 0x153 ||
         cp == 0x160 || cp == 0x161 || cp == 0x178 || cp == 0x17D || cp == 0x17E || cp == 0x192;
}
std::int32_t cyrillic_lower(std::int32_t cp) {
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp == 0x490) return 0x491;
  return cp;
}
std::int32_t western_lower(std::int32_t cp) {
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp == 0x152 || cp == 0x160 || cp == 0x17D) return cp + 1;
  if (cp == 0x178) return 0xFF;
  return cp;
}
bool in(std::u32string_view set, std::int32_t cp) {
  return set.find(static_cast<char32_t>(cp)) != std::u32string_view::npos;
}

struct SingleByteReading {
  std::size_t cyrillic = 0, common_cyrillic = 0;
  std::size_t western = 0;  // accented Latin letters
  std::size_t marks = 0;    // kTextMarks outside words
  std::size_t strays = 0;   // any other character past ASCII, or a mark in a word
  std::size_t cyrillic_words = 0, mixed_cyrillic_words = 0;  // mixed: with ASCII letters too
  std::size_t accented_words = 0,
              bare_accented_words = 0;  // bare: three letters or more, no ASCII one
  std::size_t western_by_language[std::size(kWesternLetters)] = {};
  std::size_t high() const { return cyrillic + western + marks + strays; }
};

SingleByteReading read_single_byte(std::string_view text) {
  SingleByteReading r;
  std::size_t chars = 0;
  // The word being read: its letters, and which kinds it holds.
  std::size_t word_len = 0;
  bool word_ascii = false, word_cyrillic = false, word_western = false;
  std::int32_t pending_mark = -1;  // a mark after a letter, which the next character places
  auto end_word = [&] {
    if (word_len > 0) {
      if (word_cyrillic) {
        ++r.cyrillic_words;
        if (word_ascii) ++r.mixed_cyrillic_words;
      }
      if (word_western) {
        ++r.accented_words;
        if (!word_ascii && word_len >= 3) ++r.bare_accented_words;
      }
    }
    word_len = 0;
    word_ascii = word_cyrillic = word_western = false;
  };
  for (std::size_t i = 0; i < text.size() && chars < kSingleByteSample; ++chars) {
    const std::int32_t cp = common::utf8::next(text, i);
    const bool letter = is_ascii_letter(cp) || is_cyrillic_letter(cp) || is_western_letter(cp);
    if (pending_mark >= 0) {
      // A mark between two letters belongs to the word, which few marks do.
      if (letter && !in(kInWordMarks, pending_mark)) {
        ++r.strays;
      } else {
        ++r.marks;
        if (!letter || !in(kInWordMarks, pending_mark)) end_word();
      }
      pending_mark = -1;
    }
    if (is_ascii_letter(cp)) {
      ++word_len;
      word_ascii = true;
    } else if (is_cyrillic_letter(cp)) {
      ++word_len;
      word_cyrillic = true;
      ++r.cyrillic;
      if (in(kCommonCyrillic, cyrillic_lower(cp))) ++r.common_cyrillic;
    } else if (is_western_letter(cp)) {
      ++word_len;
      word_western = true;
      ++r.western;
      const std::int32_t lower = western_lower(cp);
      for (std::size_t l = 0; l < std::size(kWesternLetters); ++l)
        if (in(kWesternLetters[l], lower)) ++r.western_by_language[l];
    } else if (cp >= 0x80 && in(kTextMarks, cp)) {
      if (word_len > 0) {
        pending_mark = cp;
      } else {
        ++r.marks;
      }
    } else {
      if (cp >= 0x80) ++r.strays;
      end_word();
    }
  }
  if (pending_mark >= 0) ++r.marks;
  end_word();
  return r;
}

// Few characters past ASCII that no text in these encodings holds: at most one in twenty.
bool few_strays(const SingleByteReading& r) { return r.strays * 20 <= r.high(); }

// Cyrillic words with at most a tenth of them mixed with Latin letters, and four fifths (at
// least 70 %) of their letters among the common ones.
bool reads_as_cyrillic(const SingleByteReading& r) {
  return r.cyrillic >= 3 && r.western == 0 && few_strays(r) &&
         r.mixed_cyrillic_words * 10 <= r.cyrillic_words &&
         r.common_cyrillic * 10 >= 7 * r.cyrillic;
}

// The most accented letters one language that writes in Windows-1252 holds.
std::size_t best_language_cover(const SingleByteReading& r) {
  std::size_t best = 0;
  for (std::size_t n : r.western_by_language) best = std::max(best, n);
  return best;
}

// Accented letters inside Latin words (at most a tenth of those words bare of ASCII letters),
// 98 % of them the letters of one language; or no letter past ASCII at all, only marks.
bool reads_as_western(const SingleByteReading& r) {
  if (r.cyrillic > 0 || !few_strays(r) || r.high() == 0) return false;
  if (r.bare_accented_words * 10 > r.accented_words) return false;
  return best_language_cover(r) * 100 >= 98 * r.western;
}

// A one-byte reading and whether its evidence settles it (20 letters or more of its script, or
// no letters past ASCII at all, only marks that the encodings around it write alike).
struct SingleByteChoice {
  DecodedText decoded;
  bool settled = false;
};

// A Latin letter past ASCII (U+00C0-U+017F) in lower case, or 0 for any other character.
std::int32_t latin_letter_lower(std::int32_t cp) {
  if (cp >= 0xC0 && cp <= 0xFF) return cp == 0xD7 || cp == 0xF7 ? 0 : western_lower(cp);
  if (cp < 0x100 || cp > 0x17F || cp == 0x138 || cp == 0x149) return 0;
  // Latin Extended-A pairs capitals with small letters: even/odd, then odd/even from U+0139 to
  // U+0148 and from U+0179.
  const bool odd_first = (cp >= 0x139 && cp <= 0x148) || cp >= 0x179;
  const bool capital = odd_first ? cp % 2 == 1 : cp % 2 == 0;
  return capital ? cp + 1 : cp;
}

// Whether the bytes read in `charset` otherwise than `western` does, as the letters of one of
// `languages`.
template <std::size_t N>
bool reads_as_other_latin(std::string_view b, std::string_view western, const char* charset,
                          const std::u32string_view (&languages)[N]) {
  auto text = text_only(convert(charset, b, false));
  if (!text || *text == western) return false;
  std::size_t letters = 0, best = 0;
  std::size_t by_language[N] = {};
  for (std::size_t i = 0; i < text->size();) {
    const std::int32_t lower = latin_letter_lower(common::utf8::next(*text, i));
    if (lower == 0) continue;
    ++letters;
    for (std::size_t l = 0; l < N; ++l)
      if (in(languages[l], lower)) best = std::max(best, ++by_language[l]);
  }
  return letters > 0 && best * 100 >= 98 * letters;
}

// Whether the bytes read as Central European (Windows-1250) or Turkish (Windows-1254) text too.
bool reads_as_another_latin_language(std::string_view b, std::string_view western) {
  return reads_as_other_latin(b, western, kCp1250Charset, kCentralEuropeanLetters) ||
         reads_as_other_latin(b, western, kCp1254Charset, kTurkishLetters);
}

// The reading of one-byte text that its bytes decide, or none.
std::optional<SingleByteChoice> single_byte_text(std::string_view b) {
  std::optional<DecodedText> cyrillic;
  std::size_t cyrillic_common = 0;
  bool cyrillic_doubt = false;
  for (const char* charset : {kCp1251Charset, kKoi8Charset}) {
    auto text = text_only(convert(charset, b, false));
    if (!text) continue;
    const SingleByteReading r = read_single_byte(*text);
    if (!reads_as_cyrillic(r)) continue;
    const bool koi8 = charset == kKoi8Charset;
    const char* label = !koi8 ? "Windows-1251"
                        : b.find_first_of(kKoi8UOnlyBytes) != std::string_view::npos ? "KOI8-U"
                                                                                     : "KOI8-R";
    if (cyrillic) {
      // Both readings look like Cyrillic text (capitals only, a few words): the one with more
      // common letters, in doubt.
      cyrillic_doubt = true;
      if (r.common_cyrillic * cyrillic->text.size() <= cyrillic_common * text->size()) continue;
    }
    cyrillic_common = r.common_cyrillic;
    cyrillic = chosen(std::move(*text), label, r.cyrillic < kThinEvidence);
  }
  if (cyrillic) {
    const bool settled = !cyrillic->doubtful;
    cyrillic->doubtful = cyrillic->doubtful || cyrillic_doubt;
    return SingleByteChoice{std::move(*cyrillic), settled};
  }
  auto western = text_only(convert(kCp1252Charset, b, false));
  if (!western) return std::nullopt;
  const SingleByteReading r = read_single_byte(*western);
  if (!reads_as_western(r)) return std::nullopt;
  // Doubtful when one language does not hold all its accented letters, or when fewer than 20 of
  // them read as the letters of a Central European language (Windows-1250) or of Turkish
  // (Windows-1254) too.
  const bool doubtful = best_language_cover(r) < r.western ||
                        (r.western < kThinEvidence && reads_as_another_latin_language(b, *western));
  return SingleByteChoice{chosen(std::move(*western), "Windows-1252", doubtful),
                          r.western == 0 || r.western >= kThinEvidence};
}

// The reading of bytes in a CJK encoding, chosen by the strict decodes that read cleanly (see
// decode_text_bytes), or none.
std::optional<DecodedText> cjk_reading(std::string_view b) {
  // A strict GB18030 reading may still hold private-use characters, which the rows no
  // character was ever assigned to give (Big5 read as GB18030 does): kept only as a last resort.
  auto gb_any = cjk_text(convert(kGb18030Charset, b, false));
  auto gb = gb_any && !has_private_use(*gb_any) ? gb_any : std::nullopt;
  auto sjis = cjk_text(convert(kShiftJisCharset, b, false));
  if (gb && sjis) {
    if (script_counts(*sjis).kana >= 3) return chosen(std::move(*sjis), "Shift_JIS");
  } else if (sjis && !gb) {
    return chosen(std::move(*sjis), "Shift_JIS", script_counts(*sjis).kana < 3);
  }
  if (auto euc = cjk_text(convert(kEucJpCharset, b, false));
      euc && reads_as_japanese(script_counts(*euc)))
    return chosen(std::move(*euc), "EUC-JP");
  std::optional<ScriptCounts> korean_counts;
  auto korean = cjk_text(convert(kEucKrCharset, b, false));
  const bool euc_kr = korean.has_value();
  if (!korean) korean = cjk_text(convert(kCp949Charset, b, false));
  if (korean) {
    korean_counts = script_counts(*korean);
    if (reads_as_korean(*korean_counts)) {
      const bool thin = gb && korean_counts->hangul < kThinEvidence;
      return chosen(std::move(*korean), euc_kr ? "EUC-KR" : "CP949", thin);
    }
  }
  const Gb2312Share share = gb2312_share(b);
  auto big5 = cjk_text(convert(kBig5Charset, b, false));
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
  return std::nullopt;
}

}  // namespace

common::Result<DecodedText> decode_text_bytes(std::string_view b) {
  if (b.empty()) return DecodedText{"", "UTF-8"};
  const bool utf8_mark = b.size() > 2 && starts_with(b, "\xEF\xBB\xBF");
  if (utf8_mark && common::utf8::is_valid(b.substr(3)) &&
      b.substr(3).find('\0') == std::string_view::npos) {
    return DecodedText{std::string(b.substr(3)), "UTF-8-BOM"};
  }
  if (auto utf32 = utf32_text(b)) return std::move(*utf32);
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
  auto single = single_byte_text(b);
  if (single && single->settled) return std::move(single->decoded);
  // On little evidence a clean reading in a CJK encoding goes first (two ideographs read as
  // four Cyrillic letters too), then the one-byte reading, in doubt when a CJK one was there.
  auto cjk = cjk_reading(b);
  if (cjk && !cjk->doubtful) return std::move(*cjk);
  if (single) {
    if (cjk) single->decoded.doubtful = true;
    return std::move(single->decoded);
  }
  if (cjk) return std::move(*cjk);
  return native_doc_error(NativeDocError::kUndecodable);
}

std::string shown_label(const DecodedText& decoded) {
  return decoded.doubtful ? decoded.label + std::string(kDoubtfulMark) : decoded.label;
}

common::Result<DecodedText> decode_text_prefix(std::string_view b, bool truncated) {
  if (!truncated) return decode_text_bytes(b);
  // A UTF-32 character cut at the end: by the mark, or where the whole characters read so.
  const bool utf32_mark = starts_with(b, std::string_view("\xFF\xFE\0\0", 4)) ||
                          starts_with(b, std::string_view("\0\0\xFE\xFF", 4));
  if (b.size() % 4 != 0 && (utf32_mark || b.find('\0') != std::string_view::npos)) {
    if (auto utf32 = utf32_text(b.substr(0, b.size() - b.size() % 4))) return std::move(*utf32);
  }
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
