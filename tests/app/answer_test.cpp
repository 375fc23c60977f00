/*
 * Checks how app::answer and app::guard settle a command's reply: a ReplyProbe supplies the reply,
 * and its wait() gives back the outcome to compare. Values must arrive as compact JSON text and a
 * Result's error as its bare message. A value that cannot be serialised, or an exception that
 * escapes the guarded body, must arrive as a rejection of kind app.unexpected_failure.
 */
#include "app/answer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_app.h"
#include "../support/expect_kind.h"

namespace {

using testing_support::ReplyProbe;

TEST(Answer, ValuesBecomeCompactJson) {
  struct Case {
    const char* what;
    std::function<void(const shell::Reply&)> answer;
    std::string text;
  };
  const Case cases[] = {
      {"nothing", [](const shell::Reply& r) { app::answer("c", r, common::ok_status()); }, "null"},
      {"text", [](const shell::Reply& r) { app::answer("c", r, std::string("中文")); }, "\"中文\""},
      {"bool", [](const shell::Reply& r) { app::answer("c", r, true); }, "true"},
      {"texts",
       [](const shell::Reply& r) {
         app::answer("c", r, std::vector<std::string>{"a", "b"});
       },
       "[\"a\",\"b\"]"},
      {"absent optional",
       [](const shell::Reply& r) { app::answer("c", r, std::optional<std::string>{}); }, "null"},
      {"json",
       [](const shell::Reply& r) {
         // Keys go in as b, a and are expected as a, b: the text follows the object's sorted key
         // order, not insertion order.
         app::answer("c", r, common::Json{{"b", 1}, {"a", 2}});
       },
       "{\"a\":2,\"b\":1}"},
  };
  for (const auto& c : cases) {
    ReplyProbe probe;
    c.answer(probe.reply());
    auto a = probe.wait();
    EXPECT_TRUE(a.ok) << c.what;
    EXPECT_EQ(a.text, c.text) << c.what;
  }
}

TEST(Answer, ErrorTextIsPassedOnBare) {
  ReplyProbe probe;
  app::answer("c", probe.reply(), common::Result<int>(common::Error{"保存配置失败: 只读"}));
  auto a = probe.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "保存配置失败: 只读");
}

TEST(Answer, AValueThatCannotBeWrittenRejectsTheCall) {
  ReplyProbe probe;
  // The bytes 0xff 0xfe are not valid UTF-8, so they have no JSON text form.
  app::answer("list_things", probe.reply(), std::string("\xff\xfe"));
  auto a = probe.wait();
  EXPECT_FALSE(a.ok);
  // rfind from position 0 matches a prefix only, which leaves the serialiser's own wording after
  // it unpinned.
  EXPECT_EQ(a.text.rfind("failed to convert the answer of command `list_things` to JSON: ", 0), 0u)
      << a.text;
  EXPECT_KIND(a, "app.unexpected_failure", {{"command", "list_things"}});
}

TEST(Answer, GuardTurnsAnEscapedFailureIntoARejection) {
  // Emptied first, so the single line counted at the end belongs to this failure.
  testing_support::clear_spool();
  ReplyProbe probe;
  app::guard("some_command", probe.reply(), [] { throw std::runtime_error("oops"); });
  auto a = probe.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "command `some_command` failed unexpectedly: oops");
  EXPECT_KIND(a, "app.unexpected_failure", {{"command", "some_command"}, {"detail", "oops"}});
  EXPECT_EQ(testing_support::spool_lines().size(), 1u);
}

}  // namespace
