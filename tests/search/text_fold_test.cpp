// The search form of text: the table shared with the stand-in, the map back to the stored text,
// and agreement with the stand-in's Python on many generated texts.
#include "common/text_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../support/shared_table.h"
#include "common/json.h"
#include "common/utf8.h"
#include "proc_util/process.h"
#include "search/query_text.h"

namespace {

// Checks the search form of text against JSON tables of cases, against hand-counted positions, and
// against a Python module that folds 500 generated texts in a child process. The plain fold, the
// mapped fold and the match ranges are tested together, because a stretch found in the folded form
// is only right if the map leads back to the stored text. Positions in the hand-written cases
// count code points, not bytes, and ends are exclusive.
common::Json table() { return shared_table("text_fold.json"); }

TEST(TextFold, EveryFormOfTheSharedTable) {
  const auto t = table();
  // A table that lost its entries would let the loop pass without checking anything, so too few of
  // them end the test here.
  ASSERT_GE(t["forms"].size(), 25u);
  for (const auto& c : t["forms"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string text = c["text"];
    EXPECT_EQ(common::fold_text(text), c["folded"].get<std::string>());
    // The mapped fold must give the same text as the plain one, since its positions are listed per
    // character of that text.
    EXPECT_EQ(common::fold_text_mapped(text).text, c["folded"].get<std::string>());
  }
}

TEST(TextFold, EveryMatchOfTheSharedTable) {
  const auto t = table();
  ASSERT_GE(t["matches"].size(), 20u);
  for (const auto& c : t["matches"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string stored = common::fold_text(c["stored"].get<std::string>());
    // Starts true and falls when a token is missing, so tokens may occur in any order and a query
    // without tokens counts as found.
    bool all = true;
    for (const auto& token : search::tokenize_query(c["query"].get<std::string>())) {
      if (stored.find(common::fold_text(token)) == std::string::npos) all = false;
    }
    EXPECT_EQ(all, c["found"].get<bool>());
  }
}

TEST(TextFold, EachCharacterOfTheFormPointsAtItsSource) {
  struct Case {
    std::string text;
    std::vector<std::size_t> want;
  };
  // In the second case the leading blanks are dropped, A comes from position 2, the run of breaks
  // and blanks becomes one space that points at its first character, 3, and B comes from 7; the
  // trailing blank gives nothing. In the third, r starts at byte 4 but its source is 3, as the
  // combining mark is one code point of two bytes.
  const Case cases[] = {
      {"ab", {0, 1}},
      {"  A\n\n  B ", {2, 3, 7}},
      {"fu\xCC\x88r", {0, 1, 3}},                     // u + combining diaeresis is one character
      {"read-\n  able", {0, 1, 2, 3, 8, 9, 10, 11}},  // the hyphen and the break are gone
      {"Stra\xC3\x9F"
       "e",
       {0, 1, 2, 3, 4, 4, 5}},  // sharp s gives two
      {"in\xC2\xAD"
       "fo",
       {0, 1, 3, 4}},  // the soft hyphen is gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(common::fold_text_mapped(c.text).source, c.want);
  }
}

// A match in the search form marks the stored characters it came from: the shared table of
// stretches (also read by the stand-in's tests).
TEST(TextFold, MatchRangesOfTheSharedTable) {
  const auto t = shared_table("match_ranges.json");
  ASSERT_GE(t["cases"].size(), 15u);
  for (const auto& c : t["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string text = c["text"];
    // The query's tokens are folded here, while the text goes in as stored: the ranges that come
    // back index the stored text, not its folded form.
    const auto needles = search::fold_tokens(search::tokenize_query(c["query"].get<std::string>()));
    const auto got = common::match_ranges(text, needles);
    std::vector<std::vector<std::size_t>> ranges;
    std::vector<std::string> texts;
    for (const auto& r : got) {
      ranges.push_back({r.start, r.end});
      std::string piece = common::range_text(text, r);
      // Keeps each distinct piece once, in order of first appearance, which is the order the table
      // lists; a sorted set would lose it.
      if (std::find(texts.begin(), texts.end(), piece) == texts.end()) texts.push_back(piece);
    }
    EXPECT_EQ(ranges, c["ranges"].get<std::vector<std::vector<std::size_t>>>());
    EXPECT_EQ(texts, c["texts"].get<std::vector<std::string>>());
  }
}

// With the source positions, an end closes a half-open stretch of the stored text. In "a \n b" the
// one space starts at 1 and ends at 4, where b begins, and b ends at 5.
TEST(TextFold, EachCharacterOfTheFormKnowsWhereItsSourceEnds) {
  // u + combining diaeresis folds to one character that covers both; "ß" gives two that cover it.
  EXPECT_EQ(common::fold_text_mapped("fu\xCC\x88r").source_end, (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(common::fold_text_mapped("Stra\xC3\x9F").source_end,
            (std::vector<std::size_t>{1, 2, 3, 4, 5, 5}));
  // A run of white space is one space covering the whole run.
  EXPECT_EQ(common::fold_text_mapped("a \n b").source_end, (std::vector<std::size_t>{1, 4, 5}));
}

TEST(TextFold, MalformedBytesReadAsReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit after it, and B is one.
  EXPECT_EQ(common::fold_text("a\xFF"
                              "B"),
            "a\xEF\xBF\xBD"
            "b");
  // The bad byte takes up one position of its own, so B still comes from 2.
  EXPECT_EQ(common::fold_text_mapped("a\xFF"
                                     "B")
                .source,
            (std::vector<std::size_t>{0, 1, 2}));
}

TEST(TextFold, AWordNeedsALetter) {
  struct Case {
    const char* text;
    bool want;
  };
  // "(iv) 12." passes for its letters alone, while "- 91 -" holds just digits, dashes and blanks.
  const Case cases[] = {{"46", false},           {"1", false},
                        {"\xE2\x80\x94", false}, {"(iv) 12.", true},
                        {"- 91 -", false},       {"\xE7\x89\x88", true},
                        {"\xD0\xB0", true},      {"", false},
                        {"\xE2\x85\xA2", false}, {"\xF0\x9D\x91\x93", true}};
  for (const auto& c : cases) EXPECT_EQ(common::has_word(c.text), c.want) << c.text;
}

// The core and the stand-in fold alike: many texts made of pieces that exercise each step,
// folded by both.
TEST(TextFold, AgreesWithTheStandIn) {
  // Pieces are joined at random, so a step that spans two of them is exercised too, such as a
  // hyphen followed by a line break.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\n",
                                           "\r\n",
                                           "\t",
                                           "  ",
                                           "-",
                                           "\xE2\x80\x90",
                                           "\xC2\xAD",
                                           "\xE2\x80\x8B",
                                           "\xC2\xA0",
                                           "\xE3\x80\x80",
                                           "u\xCC\x88",
                                           "\xC3\xBC",
                                           "\xC3\x9F",
                                           "\xCE\xA3",
                                           "\xCF\x82",
                                           "\xE1\xBC\x8C",
                                           "\xD0\x9D\xD0\x90",
                                           "\xED\x95\x9C",
                                           "\xE1\x84\x92\xE1\x85\xA1",
                                           "\xEF\xBC\x8C",
                                           "\xEF\xBC\xA1",
                                           "\xEF\xBD\xB6",
                                           "\xF0\x9D\x91\x93",
                                           "\xEF\xAC\x81",
                                           "\xD9\x85",
                                           "\xEF\xBB\xA3",
                                           "\xE0\xA5\x98",
                                           "\xE0\xA4\x95\xE0\xA4\xBC",
                                           "7",
                                           "\xE2\x80\x94",
                                           "\xC4\xB0",
                                           "\xE2\x85\xA0",
                                           "o\xCC\x9B\xCC\x81",
                                           "\xE7\x89\x88",
                                           "\xE2\x80\xA8"};
  // A fixed seed, with plain remainders instead of a library distribution, gives the same texts on
  // every platform, so a failure can be repeated.
  std::mt19937 rng(20261219);
  std::vector<std::string> texts;
  for (int n = 0; n < 500; ++n) {
    std::string t;
    const int len = 1 + static_cast<int>(rng() % 16);
    for (int k = 0; k < len; ++k) t += pieces[rng() % pieces.size()];
    texts.push_back(t);
  }
  common::Json doc = texts;
  proc_util::Command cmd;
  cmd.program = "python3";
  // Python run with -c looks for modules in its working directory, which is how the import of
  // core.matchtext is found.
  cmd.cwd = std::string(VT_SOURCE_DIR) + "/runtime";
  // Prints one triple per text, in input order: the plain fold, the text of the mapped fold, and
  // the match ranges. The doubled backslash leaves the escape for Python to resolve.
  cmd.args = {"-c",
              "import json, sys\n"
              "from core.matchtext import match_ranges, search_fold, search_fold_mapped\n"
              "texts = json.load(sys.stdin)\n"
              "needles = ['a', 'u\\u0308', 'ss', 'a a', ' ', 'ka']\n"
              "print(json.dumps([[search_fold(t), search_fold_mapped(t)[0],\n"
              "                   match_ranges(t, [search_fold(n) for n in needles])]\n"
              "                  for t in texts]))\n"};
  // Makes Python read and write UTF-8 whatever the locale of the machine running the test.
  cmd.set_env("PYTHONUTF8", "1").set_env("PYTHONIOENCODING", "utf-8");
  cmd.in = proc_util::Stdio::kPipe;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto out = proc_util::run(cmd, doc.dump());
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->status.success()) << out->err;
  const auto folds = common::Json::parse(out->out);
  // Checked before the loop, which reads both lists by the same index.
  ASSERT_EQ(folds.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(common::fold_text(texts[i]), folds[i][0].get<std::string>()) << texts[i];
    EXPECT_EQ(common::fold_text_mapped(texts[i]).text, folds[i][1].get<std::string>()) << texts[i];
    std::vector<std::string> needles;
    // These must stay the same needles as in the Python code above, or the ranges would differ for
    // no fault of the folding. Each side folds them with its own function.
    for (const char* n : {"a", "u\xCC\x88", "ss", "a a", " ", "ka"})
      needles.push_back(common::fold_text(n));
    std::vector<std::vector<std::size_t>> ranges;
    for (const auto& r : common::match_ranges(texts[i], needles)) ranges.push_back({r.start, r.end});
    EXPECT_EQ(ranges, folds[i][2].get<std::vector<std::vector<std::size_t>>>()) << texts[i];
  }
}

}  // namespace
