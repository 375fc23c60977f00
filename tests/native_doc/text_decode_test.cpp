// Guessing the encoding of undeclared text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <iterator>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "common/json.h"
#include "native_doc/text_decode.h"

namespace {

using native_doc::decode_text_bytes;

// `utf8` in `charset`, converted by the system's iconv as a user's tool would; empty when it
// cannot be.
std::string encode_with_iconv(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return "";
  out.resize(out.size() - out_left);
  return out;
}

TEST(DecodeTextBytes, Table) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    std::string label;
  };
  const std::string utf16le_bom(
      "\xFF\xFE"
      "A\0\xE5\x65",
      6);  // "A日"
  const std::string utf16be_bom("\xFE\xFF\0A\x65\xE5", 6);
  const Case cases[] = {
      {"empty", "", "", "UTF-8"},
      {"plain UTF-8", "编号 abc", "编号 abc", "UTF-8"},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "数据",
       "数据", "UTF-8-BOM"},
      {"only the UTF-8 mark", "\xEF\xBB\xBF", "", "UTF-8-BOM"},
      {"UTF-16LE with its mark", utf16le_bom, "A日", "UTF-16LE"},
      {"UTF-16BE with its mark", utf16be_bom, "A日", "UTF-16BE"},
      {"UTF-16LE odd tail",
       std::string("\xFF\xFE"
                   "A\0B",
                   5),
       "A\xEF\xBF\xBD", "UTF-16LE"},
      {"UTF-16LE unpaired surrogate",
       std::string("\xFF\xFE\x00\xD8"
                   "A\0",
                   6),
       "\xEF\xBF\xBD"
       "A",
       "UTF-16LE"},
      {"UTF-16LE without mark", std::string("A\0B\0", 4), "AB", "UTF-16LE"},
      {"UTF-16BE without mark", std::string("\0A\x65\xE5", 4), "A日", "UTF-16BE"},
      {"ideographs with a zero low byte stay little-endian",
       std::string("\0N\x01N \0a\0b\0c\0\n\0", 14), "一丁 abc\n", "UTF-16LE"},
      {"GB18030", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA3\xAC\xB1\xE0\xC2\xEB\xBC\xEC\xB2\xE2",
       "中文测试，编码检测", "GB18030"},
      {"Shift_JIS with kana",
       "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x83\x65\x83\x58\x83\x67",
       "こんにちは、テスト", "Shift_JIS"},
      {"Shift_JIS without kana reads as GB18030", "\x8A\xBF\x8E\x9A", "娍帤", "GB18030"},
  };
  for (const auto& c : cases) {
    const auto got = decode_text_bytes(c.bytes);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(got->text, c.text) << c.what;
    EXPECT_EQ(got->label, c.label) << c.what;
  }
}

// Bytes that no rule reads cleanly are refused, never handed on as replacement characters.
TEST(DecodeTextBytes, UndecodableBytesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"undecodable bytes", "ab\xFF\xFF"},
      {"UTF-8 mark with a broken rest", "\xEF\xBB\xBF\xFF\xFF"},
      {"UTF-8 with a NUL", std::string("abc\0def", 7)},
      {"UTF-8 mark before NULs", std::string("\xEF\xBB\xBF"
                                             "a\0b",
                                             6)},
      {"UTF-16 without mark, odd length", std::string("A\0B\0C", 5)},
      {"UTF-16 without mark holding control characters", std::string("A\0\x01\0B\0\x02\0", 8)},
  };
  for (const auto& c : cases) {
    const auto got = decode_text_bytes(c.bytes);
    ASSERT_FALSE(got.ok()) << c.what << ": " << got->label;
    EXPECT_KIND(got, "native_doc.undecodable") << c.what;
  }
}

TEST(DecodeTextBytes, ACharacterCutAtTheEndOfAPrefixIsLeftOut) {
  const std::string whole = "研究方法";
  auto cut = native_doc::decode_text_prefix(whole.substr(0, whole.size() - 1), true);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->text, "研究方");
  EXPECT_EQ(cut->label, "UTF-8");
  auto utf16 = native_doc::decode_text_prefix(std::string("a\0b\0\n\0c", 7), true);
  ASSERT_TRUE(utf16.ok()) << utf16.error();
  EXPECT_EQ(utf16->text, "ab\n");
  EXPECT_EQ(utf16->label, "UTF-16LE");
  auto utf32 = native_doc::decode_text_prefix(std::string("\xFF\xFE\0\0a\0\0\0b\0\0", 11), true);
  ASSERT_TRUE(utf32.ok()) << utf32.error();
  EXPECT_EQ(utf32->text, "a");
  EXPECT_EQ(utf32->label, "UTF-32LE");
}

TEST(DecodeTextBytes, ShiftJisBackslashIsAsciiBackslash) {
  // テスト\こ (kana decide) in Shift_JIS with an ASCII backslash between.
  const auto got = decode_text_bytes("\x83\x65\x83\x58\x83\x67\x5C\x82\xB1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->label, "Shift_JIS");
  EXPECT_EQ(got->text, "テスト\\こ");
}

TEST(DecodeTextBytes, KanaCountLooksAtTheFirst4000Characters) {
  // 4,000 ASCII letters, then kana: the kana lie beyond the window, so GB18030 wins.
  std::string late(4000, 'a');
  late += "\x82\xB1\x82\xF1\x82\xC9";
  EXPECT_EQ(decode_text_bytes(late)->label, "GB18030");
  std::string early = "\x82\xB1\x82\xF1\x82\xC9" + std::string(4000, 'a');
  EXPECT_EQ(decode_text_bytes(early)->label, "Shift_JIS");
}

// The sample files that the sidecar's decoder is tested on too (runtime/tests): both read every
// one the same way.
TEST(DecodeTextBytes, SharedSampleFiles) {
  const std::string dir = std::string(VT_SOURCE_DIR) + "/tests/data/text_encodings/";
  std::ifstream table_in(dir + "cases.json");
  ASSERT_TRUE(table_in) << dir;
  const auto table = common::Json::parse(table_in);
  const auto& cases = table.at("cases");
  ASSERT_GE(cases.size(), 10u);
  // The refusal the sidecar's tests expect is the sentence of the kind the interface words.
  EXPECT_EQ(table.at("refused").get<std::string>(),
            error_kinds_table().at("native_doc.undecodable").zh);
  for (const auto& c : cases) {
    const std::string file = c.at("file").get<std::string>();
    std::ifstream in(dir + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto got = decode_text_bytes(bytes);
    if (c.at("label").is_null()) {
      ASSERT_FALSE(got.ok()) << file << ": " << got->label;
      EXPECT_KIND(got, "native_doc.undecodable") << file;
      continue;
    }
    ASSERT_TRUE(got.ok()) << file << ": " << got.error();
    EXPECT_EQ(got->label, c.at("label").get<std::string>()) << file;
    EXPECT_EQ(got->text, c.at("text").get<std::string>()) << file;
    EXPECT_EQ(got->doubtful, c.value("doubtful", false)) << file;
  }
}

// Korean in EUC-KR or CP949 reads cleanly as GB18030 too, as Chinese nonsense: what the
// readings hold decides, and a choice that rests on little says so.
TEST(DecodeTextBytes, KoreanIsToldFromChineseByWhatItsReadingHolds) {
  struct Case {
    const char* what;
    std::string utf8;
    const char* charset;
    std::string label;
    bool doubtful;
  };
  const Case cases[] = {
      {"Korean sentence in EUC-KR",
       "이 패키지는 압축 파일을 만들고 해제하는 도구를 제공하지만, 설정 파일은 제공하지 않습니다.",
       "EUC-KR", "EUC-KR", false},
      {"Korean with a syllable EUC-KR lacks",
       "똠방각하는 소설의 제목이며 이 글자는 확장 완성형으로만 쓸 수 있습니다.", "CP949", "CP949",
       false},
      {"a few Korean words", "패키지는 제공하지만", "EUC-KR", "EUC-KR", true},
      {"Chinese that reads as some Hangul",
       "本研究采用工具变量方法估计教育回报率，数据来自二〇一九年的调查。", "GB18030", "GB18030",
       false},
      {"two Chinese characters that read as two Hangul syllables", "你好", "GB18030", "GB18030",
       true},
      {"traditional Chinese in Big5",
       "研究資料與學術論文的整理方法，國立大學圖書館提供線上查詢服務。", "BIG5", "Big5", false},
      {"two traditional characters in Big5", "學術", "BIG5", "Big5", true},
      {"traditional characters that GB18030 reads only as unassigned ones", "資料", "BIG5", "Big5",
       false},
  };
  for (const auto& c : cases) {
    const std::string bytes = encode_with_iconv(c.utf8, c.charset);
    ASSERT_FALSE(bytes.empty()) << c.what;
    const auto got = decode_text_bytes(bytes);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(got->text, c.utf8) << c.what;
    EXPECT_EQ(got->label, c.label) << c.what;
    EXPECT_EQ(got->doubtful, c.doubtful) << c.what;
    EXPECT_EQ(native_doc::shown_label(*got), c.doubtful ? c.label + " (存疑)" : c.label) << c.what;
  }
}

// Text in a one-byte encoding reads cleanly in any other: the letters of its reading decide,
// and a choice on little evidence says so. Notes once refused (Windows-1252, KOI8-R) or stored
// as Chinese (German read as GB18030) are read; encodings no rule names are refused, not read
// as garbage.
TEST(DecodeTextBytes, OneByteTextIsReadWhereItsReadingDecidesIt) {
  struct Case {
    const char* what;
    std::string utf8;
    const char* charset;
    const char* label;  // nullptr: refused
    bool doubtful;
  };
  const Case cases[] = {
      {"French notes",
       "Notes du séminaire : l’édition critique établie à partir des manuscrits, "
       "« très fidèle », où l’on attendait une préface déjà écrite.",
       "CP1252", "Windows-1252", false},
      {"German notes once read as Chinese",
       "Übersicht: Dienstprogramme für Benutzer ändern die Information zum Passwortverfall; "
       "größere Änderungen später prüfen, Grüße.",
       "CP1252", "Windows-1252", false},
      {"English with curly quotes only", "He wrote “check folio nine” — and left.", "CP1252",
       "Windows-1252", false},
      {"a German name Windows-1250 reads alike", "Herr Müller", "CP1252", "Windows-1252", false},
      {"a few Italian letters Slovak would read too", "perché è là", "CP1252", "Windows-1252",
       true},
      {"Russian in Windows-1251",
       "Заметки к семинару: критическое издание рукописи подготовлено по лучшим спискам.", "CP1251",
       "Windows-1251", false},
      {"Russian in KOI8-R",
       "Заметки к семинару: критическое издание рукописи подготовлено по лучшим спискам.", "KOI8-R",
       "KOI8-R", false},
      {"Ukrainian in KOI8-U",
       "Примітки до семінару: їхнє видання є критичним і повним, ґрунтовним.", "KOI8-U", "KOI8-U",
       false},
      {"Bulgarian in Windows-1251",
       "Бележки към семинара: критичното издание на ръкописа е готово.", "CP1251", "Windows-1251",
       false},
      {"two Russian words in KOI8-R", "Привет, мир", "KOI8-R", "KOI8-R", true},
      {"Polish in Windows-1250", "Zażółć gęślą jaźń: notatki z seminarium, które przygotował.",
       "CP1250", nullptr, false},
      {"Turkish in Windows-1254", "Çalışma notları: öğrenciler için düzenlenmiş başlıklar.",
       "CP1254", nullptr, false},
      {"two Chinese characters stay Chinese", "中文", "GB18030", "GB18030", false},
  };
  for (const auto& c : cases) {
    const std::string bytes = encode_with_iconv(c.utf8, c.charset);
    ASSERT_FALSE(bytes.empty()) << c.what;
    const auto got = decode_text_bytes(bytes);
    if (c.label == nullptr) {
      ASSERT_FALSE(got.ok()) << c.what << ": " << got->label;
      EXPECT_KIND(got, "native_doc.undecodable") << c.what;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(got->text, c.utf8) << c.what;
    EXPECT_EQ(got->label, c.label) << c.what;
    EXPECT_EQ(got->doubtful, c.doubtful) << c.what;
  }
  // A few letters that Windows-1254 (Turkish) reads otherwise than Windows-1252: the Western
  // reading, which is all a rule here gives, is marked doubtful, so the page is checked.
  const auto turkish = decode_text_bytes(encode_with_iconv("Kullanıcı adı", "CP1254"));
  ASSERT_TRUE(turkish.ok()) << turkish.error();
  EXPECT_EQ(turkish->label, "Windows-1252");
  EXPECT_TRUE(turkish->doubtful);
}

// UTF-32 is read by its mark in either byte order, and without one where only one order reads;
// it was taken for UTF-16 (a NUL after every character) or refused.
TEST(DecodeTextBytes, Utf32IsReadInBothByteOrders) {
  const std::string text = "第三章 研究设计 — résumé\n";
  struct Case {
    const char* what;
    const char* charset;
    std::string mark;
    const char* label;
  };
  const Case cases[] = {
      {"little-endian with its mark", "UTF-32LE", std::string("\xFF\xFE\0\0", 4), "UTF-32LE"},
      {"big-endian with its mark", "UTF-32BE", std::string("\0\0\xFE\xFF", 4), "UTF-32BE"},
      {"little-endian without a mark", "UTF-32LE", "", "UTF-32LE"},
      {"big-endian without a mark", "UTF-32BE", "", "UTF-32BE"},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.mark + encode_with_iconv(text, c.charset);
    const auto got = decode_text_bytes(bytes);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(got->text, text) << c.what;
    EXPECT_EQ(got->label, c.label) << c.what;
  }
}

TEST(DecodeTextBytes, ChineseQuotingManyKanaWordsIsStillRead) {
  // EUC-JP and GB2312 share their kana rows: Japanese text is told by its share of kana.
  const std::string euc_japanese =
      "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xC7\xA4\xB9\xA1\xA3";  // 日本語の文章です。
  EXPECT_EQ(decode_text_bytes(euc_japanese)->label, "EUC-JP");
  EXPECT_EQ(decode_text_bytes(euc_japanese)->text, "日本語の文章です。");
}

}  // namespace
