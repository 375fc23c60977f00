// The one nesting bound of every JSON the core reads.
#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/strict_json.h"

namespace {

using common::kMaxJsonDepth;

// The openers all come before the closers, so depth 2 gives "[[]]" and the text is 2 × depth
// characters long; depth 0 gives an empty string.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}. The innermost 1 is a scalar and adds no level, so the deepest point
// equals `depth` exactly.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

TEST(JsonNesting, TheBoundIsCountedAsTheParserWouldBuildIt) {
  struct Case {
    std::string name;
    std::string text;
    bool refused;
  };
  // The bound is on the deepest point reached, not on the number of brackets. One object around
  // 256 arrays makes 257 and is refused, while two 200-deep siblings in one list peak at 201 and
  // pass. After an escaped backslash the quote closes the string, so the arrays behind it count
  // again: 1 + 256 is refused.
  const std::vector<Case> cases = {
      {"flat", R"({"a":1,"b":[1,2,3]})", false},
      {"arrays at the bound", nested_arrays(kMaxJsonDepth), false},
      {"arrays one past", nested_arrays(kMaxJsonDepth + 1), true},
      {"objects at the bound", nested_objects(kMaxJsonDepth), false},
      {"objects one past", nested_objects(kMaxJsonDepth + 1), true},
      {"mixed one past", "{\"x\":" + nested_arrays(kMaxJsonDepth) + "}", true},
      {"brackets inside a string count nothing", "[\"" + std::string(100000, '[') + "\"]", false},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(1000, '{') + "\"]",
       false},
      {"an escaped backslash does end it", "[\"\\\\\"," + nested_arrays(kMaxJsonDepth) + "]", true},
      {"siblings do not add up", "[" + nested_arrays(200) + "," + nested_arrays(200) + "]", false},
      {"unclosed and deep", std::string(100000, '['), true},
      {"closers first do not go below zero", std::string(300, ']') + nested_arrays(10), false},
  };
  for (const Case& c : cases) {
    const auto fault = common::json_nesting_fault(c.text);
    EXPECT_EQ(fault.has_value(), c.refused) << c.name;
    if (fault) {
      EXPECT_EQ(*fault, "JSON 嵌套超过 256 层") << c.name;
    }
  }
}

TEST(JsonNesting, EveryReaderRefusesDeepTextAndNoneCrashes) {
  // 100,000 levels in 200 KB: what once overflowed the stack in a recursive copy or dump.
  const std::string deep = "{\"params\":" + nested_arrays(100000) + "}";
  // The clock covers all the reads below together, so a reader whose time grows much faster than
  // the text fails the test even if it answers correctly.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(common::try_parse_json(deep).is_discarded());
  EXPECT_TRUE(common::try_parse_ordered_json(deep).is_discarded());
  EXPECT_TRUE(common::try_parse_json(deep, nullptr).is_discarded());
  EXPECT_THROW((void)common::parse_json(deep), common::Json::parse_error);
  EXPECT_THROW((void)common::parse_ordered_json(deep), common::Json::parse_error);
  try {
    (void)common::parse_json(deep);
  } catch (const common::Json::parse_error& e) {
    // The words are searched for, not compared whole, because the exception's text may carry the
    // library's own prefix.
    EXPECT_NE(std::string(e.what()).find("JSON 嵌套超过 256 层"), std::string::npos) << e.what();
  }
  auto strict = common::parse_strict_json(deep);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), "JSON 嵌套超过 256 层");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // At the bound a value is read whole, and copying or writing it is safe.
  const common::Json at = common::parse_json(nested_arrays(kMaxJsonDepth));
  const common::Json copy = at;
  EXPECT_EQ(copy.dump(), nested_arrays(kMaxJsonDepth));
  // Plain bad syntax ends the same way as text that is too deep: a discarded value from the `try_`
  // reader, a `parse_error` from the other.
  EXPECT_EQ(common::try_parse_json("{not json").is_discarded(), true);
  EXPECT_THROW((void)common::parse_json("{not json"), common::Json::parse_error);
}

}  // namespace
