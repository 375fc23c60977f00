// The character rule for one-line names and settings.
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ControlAndBidiOverrideCharactersAreFound) {
  struct Case {
    const char* text;
    bool found;
  };
  // The reading direction of the letters does not matter; only control characters, line separators
  // and the characters that embed, override or isolate direction are found.
  const Case cases[] = {
      {"近代财政史 2024", false},
      {"Café – naïve “quotes”", false},
      {"שלום עולם", false},                // right-to-left letters themselves are fine
      {"a\u200Fb", false},                 // a right-to-left mark is not an override
      {"", false},
      {"tab\there", true},
      {"line\nfeed", true},
      {"bell\x07", true},
      {"del\x7F", true},
      {"c1\u0085", true},
      {"sep\u2028", true},
      {"evil\u202Etxt.exe", true},
      {"iso\u2066late\u2069", true},
      {"embed\u202A", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::utf8::has_control_or_bidi(c.text), c.found) << c.text;
  }
  // The length is given because a plain literal would end at the NUL, leaving only "a" to be
  // checked.
  EXPECT_TRUE(common::utf8::has_control_or_bidi(std::string_view("a\0b", 3)));
}

TEST(Utf8, LengthCountsCharacters) {
  EXPECT_EQ(common::utf8::length(""), 0u);
  EXPECT_EQ(common::utf8::length("abc"), 3u);
  EXPECT_EQ(common::utf8::length("近代财政史"), 5u);
  // Bytes that are not valid UTF-8 count one each: two of them and two letters make 4.
  EXPECT_EQ(common::utf8::length("\xFF\xFEok"), 4u);
}

}  // namespace
