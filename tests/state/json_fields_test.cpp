// The one reader of a record's fields: absent, null and mistyped fields, required and optional.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "state/json_read.h"

namespace {

namespace fields = state::fields;

struct Case {
  const char* name;
  common::Json record;
  // What each read refuses with ("" when it reads).
  std::string text, opt_text, opt_bool, u64;
};

TEST(JsonFields, each_read_refuses_absent_null_and_mistyped_fields_as_its_kind_of_field_says) {
  const Case cases[] = {
      {"absent", common::Json::object(), "missing field `k`", "", "", "missing field `k`"},
      {"null", common::Json{{"k", nullptr}}, "invalid type: null, expected a string at key `k`", "",
       "", "invalid type: null, expected u64 at key `k`"},
      {"text", common::Json{{"k", "x"}}, "", "",
       "invalid type: string \"x\", expected a boolean at key `k`",
       "invalid type: string \"x\", expected u64 at key `k`"},
      {"boolean", common::Json{{"k", true}},
       "invalid type: boolean `true`, expected a string at key `k`",
       "invalid type: boolean `true`, expected a string at key `k`", "",
       "invalid type: boolean `true`, expected u64 at key `k`"},
      {"negative", common::Json{{"k", -1}},
       "invalid type: integer `-1`, expected a string at key `k`",
       "invalid type: integer `-1`, expected a string at key `k`",
       "invalid type: integer `-1`, expected a boolean at key `k`",
       "invalid type: integer `-1`, expected u64 at key `k`"},
  };
  auto refusal = [](const common::Status& s) { return s.ok() ? std::string() : s.error(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "kept";
    std::optional<std::string> opt_text;
    std::optional<bool> opt_bool;
    std::uint64_t u64 = 7;
    EXPECT_EQ(refusal(fields::read_text(c.record, "k", text)), c.text);
    EXPECT_EQ(refusal(fields::read_opt_text(c.record, "k", opt_text)), c.opt_text);
    EXPECT_EQ(refusal(fields::read_opt_bool(c.record, "k", opt_bool)), c.opt_bool);
    EXPECT_EQ(refusal(fields::read_u64(c.record, "k", u64)), c.u64);
  }
}

TEST(JsonFields, a_read_field_is_stored_and_an_absent_optional_one_is_left_as_it_was) {
  const common::Json record{{"t", "借款"}, {"b", false}, {"n", 42u}, {"z", nullptr}};
  std::string text;
  std::optional<std::string> opt_text = "before", none = "before";
  std::optional<bool> opt_bool;
  std::uint64_t u64 = 0;
  ASSERT_TRUE(fields::read_text(record, "t", text).ok());
  ASSERT_TRUE(fields::read_opt_text(record, "t", opt_text).ok());
  ASSERT_TRUE(fields::read_opt_text(record, "z", none).ok());
  ASSERT_TRUE(fields::read_opt_bool(record, "b", opt_bool).ok());
  ASSERT_TRUE(fields::read_u64(record, "n", u64).ok());
  EXPECT_EQ(text, "借款");
  EXPECT_EQ(opt_text, "借款");
  EXPECT_EQ(none, "before");
  EXPECT_EQ(opt_bool, false);
  EXPECT_EQ(u64, 42u);
}

}  // namespace
