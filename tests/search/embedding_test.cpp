// The built-in embedding: the shared golden table, the rules the table does not spell out, and
// agreement bit for bit with the sidecar's Python on many generated texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/shared_table.h"
#include "common/json.h"
#include "common/utf8.h"
#include "proc_util/process.h"
#include "search/embedding.h"
#include "search/unicode_lower.h"

namespace {

// Comparing bits is stricter than comparing floats: 0.0 and -0.0 are equal as floats but differ in
// the sign bit. memcpy reads the representation without breaking the aliasing rules.
std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

common::Json golden() { return shared_table("embedding_golden.json"); }

TEST(BuiltinEmbedding, MatchesTheGoldenTableBitForBit) {
  const auto table = golden();
  // Guards against a table that has lost its cases, with which the loop below would pass without
  // checking much.
  ASSERT_GE(table["cases"].size(), 20u);
  for (const auto& c : table["cases"]) {
    const std::string text = c["text"];
    SCOPED_TRACE(c["note"].get<std::string>());
    const auto v = search::embed_text_local_builtin(text);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto key = std::to_string(i);
      // The table lists components by index, with their bits as hexadecimal text. A component it
      // does not list must be exactly +0.0, whose bits are 0; a -0.0 there fails.
      const std::uint32_t want =
          c["bits"].contains(key) ? std::stoul(c["bits"][key].get<std::string>(), nullptr, 16) : 0;
      EXPECT_EQ(bits_of(v[i]), want) << "component " << i;
    }
    // Some cases also give decimal values. They are compared with a tolerance, in addition to the
    // exact bits above.
    if (c.contains("approx")) {
      for (const auto& [key, value] : c["approx"].items()) {
        EXPECT_NEAR(v[std::stoul(key)], value.get<double>(), 5e-7) << "component " << key;
      }
    }
  }
}

TEST(BuiltinEmbedding, NonZeroVectorsHaveUnitLength) {
  for (const char* text : {"合同", "借款合同约定年利率", "The loan agreement was void", "学"}) {
    const auto v = search::embed_text_local_builtin(text);
    // Summed in double, so the addition itself adds next to no rounding error to the 1e-6
    // tolerance.
    double s = 0;
    for (float x : v) s += double(x) * double(x);
    EXPECT_NEAR(s, 1.0, 1e-6) << text;
  }
  // A single character sets a single component, which at unit length must be 1 or -1 within
  // rounding. The fusion test in the evidence search tests builds on this.
  const auto one = search::embed_text_local_builtin("学");
  int nonzero = 0;
  for (float x : one) nonzero += x != 0.0f;
  EXPECT_EQ(nonzero, 1);
}

TEST(BuiltinEmbedding, StoredFormIsLittleEndianAndExactly1024Bytes) {
  const auto v = search::embed_text_local_builtin("a合b");  // component 211 is 1.0
  const std::string blob = search::to_blob(v);
  ASSERT_EQ(blob.size(), 1024u);
  // 1.0f is 0x3F800000, stored low byte first as 00 00 80 3f at offset 211 * 4 = 844. The explicit
  // length 4 is needed because the literal starts with a NUL byte.
  EXPECT_EQ(blob.substr(211 * 4, 4), std::string("\x00\x00\x80\x3f", 4));
  // Empty text has no direction to normalize and stays all zero: 256 floats of four bytes.
  EXPECT_EQ(search::to_blob(search::embed_text_local_builtin("")), std::string(1024, '\0'));
}

TEST(UnicodeLower, FollowsThePythonMapping) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A capital sigma becomes the final form when a letter comes before it and none follows, so the
  // full stop in "ΑΣ." does not prevent it and the last letter of "ΑΣΑ" does. The byte length can
  // change either way: U+0130 grows from two bytes to three, and the Kelvin sign shrinks from
  // three to one.
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος"},  // final sigma at the end of each word
      {"Σ", "σ"},                    // alone: not final
      {"ΑΣ.", "ας."},
      {"ΑΣΑ", "ασα"},
      {"\xC4\xB0", "i\xCC\x87"},  // U+0130: two code points
      {"\xE2\x84\xAA", "k"},      // Kelvin sign
      {"ＡＢ", "ａｂ"},
      {"合同", "合同"},
  };
  for (const auto& c : cases) EXPECT_EQ(search::to_lower_full(c.in), c.want) << c.in;
}

// Texts drawn from letters of many kinds, lower-cased and embedded by the sidecar's Python in a
// child process and by the core: every byte must agree.
TEST(BuiltinEmbedding, AgreesWithTheSidecarOnGeneratedTexts) {
  // The pieces are glued together at random, so their neighbours matter: "Σ" is final or not
  // depending on what follows it. Characters beyond the 16-bit range, wide spaces and letters
  // whose lower-case form has another length are mixed in.
  const std::vector<std::string> pieces = {"合同",
                                           "借款",
                                           "违约金",
                                           "解雇",
                                           "股权转让",
                                           "代码",
                                           "源代码",
                                           "契約",
                                           "ライセンス",
                                           "・",
                                           "ー",
                                           "の",
                                           "々",
                                           "〇",
                                           "loan",
                                           "LOAN",
                                           "Late Fee",
                                           "nda",
                                           "tax",
                                           "interest",
                                           "2024",
                                           "a",
                                           "Z",
                                           " ",
                                           "  ",
                                           "\n",
                                           "\t",
                                           "，",
                                           "。",
                                           "!",
                                           "%",
                                           "_",
                                           "\xE2\x84\xAA",
                                           "\xC4\xB0",
                                           "Σ",
                                           "ΣΑ",
                                           "😀",
                                           "𠀀",
                                           "\xE3\x80\x80",
                                           "ＡＢ",
                                           "한국",
                                           "é",
                                           "İstanbul",
                                           "中华人民共和国",
                                           "仮差押",
                                           "res judicata",
                                           "real estate",
                                           "rent",
                                           "履歴事項全部証明書",
                                           "x1",
                                           "abc123"};
  // A fixed seed and plain remainders give the same 400 texts on every platform. The standard
  // fixes the output of mt19937, but not that of its distributions.
  std::mt19937 rng(20240607);
  std::vector<std::string> texts;
  for (int n = 0; n < 400; ++n) {
    std::string t;
    // From 1 to 24 pieces, so no text is empty.
    const int len = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) t += pieces[rng() % pieces.size()];
    texts.push_back(t);
  }
  common::Json doc = texts;

  proc_util::Command cmd;
  cmd.program = "python3";
  // With -c, Python looks for modules in the working directory, so core.embedding is found from
  // runtime.
  cmd.cwd = std::string(VT_SOURCE_DIR) + "/runtime";
  cmd.args = {"-c",
              "import json, sys\n"
              "from core.embedding import embed_blob\n"
              "texts = json.load(sys.stdin)\n"
              "print(json.dumps([embed_blob(t).hex() for t in texts]))\n"};
  // The texts go through stdin as UTF-8; without these settings Python could decode them by the
  // machine's locale.
  cmd.set_env("PYTHONUTF8", "1").set_env("PYTHONIOENCODING", "utf-8");
  cmd.in = proc_util::Stdio::kPipe;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto out = proc_util::run(cmd, doc.dump());
  // Two separate failures: run() itself did not succeed, or Python ran and exited with an error,
  // for example on a failed import, whose traceback is in err.
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->status.success()) << out->err;
  const auto blobs = common::Json::parse(out->out);
  ASSERT_EQ(blobs.size(), texts.size());

  // Lower-case digits, high half first, to match Python's bytes.hex(): the byte 0x3f gives "3f".
  static const char* kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string blob = search::to_blob(search::embed_text_local_builtin(texts[i]));
    std::string hex;
    // The byte has to be unsigned. As a signed char, 0x80 and above would be negative, and the
    // shift would index before the start of kHex.
    for (unsigned char b : blob) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    EXPECT_EQ(hex, blobs[i].get<std::string>()) << texts[i];
  }
}

}  // namespace
