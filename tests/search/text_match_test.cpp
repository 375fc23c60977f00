// The query's words matched in the short texts the interface shows (titles, names, labels).
#include "search/text_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using common::TextRange;

// Runs whole queries against short texts and checks two answers for each text: which of the
// query's words it holds, and which stretches to mark. The result may be an error instead, so ok()
// is tested before its contents are read.
TEST(TextMatch, WordsAreFoundAndMarkedInTheSearchForm) {
  struct Case {
    const char* name;
    std::string query;
    std::string text;
    std::vector<bool> found;
    std::vector<TextRange> ranges;
  };
  // The flags follow the order of the query's words: "loan interest" gives true, then false.
  // Ranges count characters with an exclusive end, so "借款 合同" is 0 to 5 with its space.
  const std::vector<Case> cases = {
      {"full-width query, half-width title", "ＶＥＲＳＩＯＮ", "Apache License Version 2.0", {true},
       {{15, 22}}},
      {"case and full-width brackets", "［notes］", "[Notes] of a week", {true}, {{0, 7}}},
      {"a word found only across a space covers it", "借款合同", "借款 合同 2019", {true}, {{0, 5}}},
      {"two words, one missing", "loan interest", "The loan agreement", {true, false}, {{4, 8}}},
      {"words side by side are one stretch", "annual report", "Annual Report 2020", {true, true},
       {{0, 13}}},
      {"nothing held", "absent", "present", {false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = search::match_texts(c.query, {c.text}, "en");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->words, c.found.size());
    ASSERT_EQ(m->texts.size(), 1u);
    EXPECT_EQ(m->texts[0].found, c.found);
    EXPECT_EQ(m->texts[0].ranges, c.ranges);
  }
}

TEST(TextMatch, AQueryWithoutWordsMatchesEveryText) {
  auto m = search::match_texts("  \xE3\x80\x80 ", {"a", "b"}, "zh");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->words, 0u);
  ASSERT_EQ(m->texts.size(), 2u);
  // With no words there are no flags, so nothing is reported as missing.
  EXPECT_TRUE(m->texts[0].found.empty());
}

TEST(TextMatch, AQueryPastTheSearchBoundsIsRefusedAsTheSearchRefusesIt) {
  auto m = search::match_texts(std::string(100000, 'a'), {"a"}, "en");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error_kind(), "search.query_too_long");
}

}  // namespace
