// The chat records: reading the request, turning one agent line into an event, and the event's
// fixed 17 keys.
#include <gtest/gtest.h>

#include "ai/chat_stream.h"

namespace {

using common::Json;

// The ids are fixed here and handed in beside the line, which lets the tests tell them from ids
// written in the line itself.
ai::ChatStreamEvent from(const Json& line) { return ai::event_from_agent_line(line, "chat_1", "case_1"); }

TEST(ChatStream, EventHasAllKeysInOrder) {
  auto e = from(Json{{"event", "delta"}, {"content", "片段"}});
  // Comparing the text checks the order of the keys too, which a comparison of parsed objects
  // would miss. Fields without a value are written as null, not left out.
  EXPECT_EQ(to_json(e).dump(),
            "{\"job_id\":\"chat_1\",\"case_id\":\"case_1\",\"event\":\"delta\",\"content\":\"片段\","
            "\"reasoning\":null,\"round\":null,\"tool\":null,\"args\":null,\"summary\":null,"
            "\"citations\":null,\"tool_traces\":null,\"total_tokens\":null,\"cached_tokens\":null,"
            "\"elapsed_ms\":null,\"message\":null,\"deliverable_kind\":null,\"skill_title\":null}");
}

TEST(ChatStream, LinesBecomeEvents) {
  struct Case {
    Json line;
    std::string event;
  };
  // A line that is no object, or whose "event" is missing or not a string, becomes "info". A
  // string is taken as it is, so "" stays empty and "DONE" keeps its capitals.
  for (const auto& c : std::vector<Case>{{Json(42), "info"},
                                         {Json("text"), "info"},
                                         {Json::array({1}), "info"},
                                         {Json{{"event", 5}}, "info"},
                                         {Json::object(), "info"},
                                         {Json{{"event", ""}}, ""},
                                         {Json{{"event", "DONE"}}, "DONE"}}) {
    auto e = from(c.line);
    EXPECT_EQ(e.event, c.event) << c.line.dump();
    EXPECT_FALSE(e.content || e.citations || e.total_tokens) << c.line.dump();
  }
  // Only the lowercase names are final, so a line with "DONE" must not end a chat.
  EXPECT_FALSE(ai::is_final_event("DONE"));
  EXPECT_TRUE(ai::is_final_event("done"));
  EXPECT_TRUE(ai::is_final_event("error"));

  // The ids given by the caller win over those in the line, and an object under "args" leaves the
  // field unset.
  auto forged = from(Json{{"event", "delta"}, {"job_id", "x"}, {"case_id", "y"}, {"args", Json::object()}});
  EXPECT_EQ(forged.job_id, "chat_1");
  EXPECT_EQ(forged.case_id, "case_1");
  EXPECT_FALSE(forged.args.has_value());
}

TEST(ChatStream, CountsAndUsage) {
  struct Case {
    Json line;
    // An empty optional means that the field must stay unset, which is different from a count of
    // 0.
    std::optional<std::uint64_t> total, cached, round;
  };
  // Only non-negative integers count: 120.0, -3, 1.5 and "120" are dropped, not converted. Token
  // counts are read from inside "usage" alone, so a total_tokens at the top level is ignored. A
  // cached count of 0 is kept as 0, and the largest 64-bit value must come through without loss.
  const std::vector<Case> cases{
      {Json{{"usage", {{"total_tokens", 120}, {"cached_tokens", 0}}}, {"round", 2}}, 120, 0, 2},
      {Json{{"usage", {{"total_tokens", 120.0}}}, {"round", -1}}, {}, {}, {}},
      {Json{{"usage", {{"total_tokens", -3}}}, {"round", 1.5}}, {}, {}, {}},
      {Json{{"usage", {{"total_tokens", "120"}}}}, {}, {}, {}},
      {Json{{"total_tokens", 120}}, {}, {}, {}},
      {Json{{"usage", 7}}, {}, {}, {}},
      {Json::parse("{\"usage\":{\"total_tokens\":18446744073709551615}}"), UINT64_MAX, {}, {}},
  };
  for (const auto& c : cases) {
    auto e = from(c.line);
    EXPECT_EQ(e.total_tokens, c.total) << c.line.dump();
    EXPECT_EQ(e.cached_tokens, c.cached) << c.line.dump();
    EXPECT_EQ(e.round, c.round) << c.line.dump();
  }
}

TEST(ChatStream, CitationAndTraceListsReadWholeOrNotAtAll) {
  const Json good{{"doc_id", "d"}, {"doc_title", "t"}, {"page_no", -1}, {"label", "t P1"}};
  // An item may be an object or an array of its values in the order doc_id, doc_title, page_no,
  // label; the second item uses the array form.
  auto e = from(Json{{"event", "done"},
                     {"citations", Json::array({good, Json::array({"d2", "t2", 3, "l2"})})},
                     {"tool_traces", Json::array()}});
  ASSERT_TRUE(e.citations.has_value());
  ASSERT_EQ(e.citations->size(), 2u);
  EXPECT_EQ((*e.citations)[0].page_no, -1);
  EXPECT_EQ((*e.citations)[1].label, "l2");
  // An empty list is still a list: the field is set and holds nothing, unlike a field that was
  // absent or unreadable.
  ASSERT_TRUE(e.tool_traces.has_value());
  EXPECT_TRUE(e.tool_traces->empty());

  Json no_label = good;
  no_label.erase("label");
  Json fractional = good;
  fractional["page_no"] = 3.5;
  // Each bad item follows a good one, so an unset result shows that a single bad item discards the
  // whole list. Keeping the good part would show a partial set of citations as if it were
  // complete.
  for (const Json& bad : {no_label, fractional})
    EXPECT_FALSE(from(Json{{"citations", Json::array({good, bad})}}).citations.has_value()) << bad.dump();
  EXPECT_FALSE(from(Json{{"citations", "x"}}).citations.has_value());

  const Json trace{{"round", 1}, {"tool", "search_evidence"}, {"args", "{}"}, {"summary", "命中"}};
  EXPECT_EQ(from(Json{{"tool_traces", Json::array({trace})}}).tool_traces->at(0).tool, "search_evidence");
  // A round of -1 is refused and takes the list with it, although a page_no of -1 is accepted
  // above.
  Json negative = trace;
  negative["round"] = -1;
  EXPECT_FALSE(from(Json{{"tool_traces", Json::array({negative})}}).tool_traces.has_value());
}

TEST(ChatStream, RequestReader) {
  const Json msgs = Json::array({Json{{"role", "user"}, {"content", "问"}}});
  // The unknown key "x" is ignored, and leaving out the optional fields is no error.
  auto minimal = ai::read_start_chat_request(Json{{"case_id", "c"}, {"messages", msgs}, {"x", 1}});
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_FALSE(minimal->thinking || minimal->current_doc_id || minimal->current_page_no ||
               minimal->deliverable_kind || minimal->ui_lang);
  // An explicit null is accepted for an optional field, and a negative page number is passed on
  // without a range check.
  auto nulls = ai::read_start_chat_request(
      Json{{"case_id", "c"}, {"messages", msgs}, {"thinking", nullptr}, {"current_page_no", -4}});
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(nulls->current_page_no, -4);
  // Both the request and each message can be given as arrays of values in field order. The
  // optional fields at the end may be missing.
  auto array_form = ai::read_start_chat_request(Json::array({"c", Json::array({Json::array({"user", "问"})})}));
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->messages.at(0).content, "问");

  struct Case {
    Json in;
    std::string want;
  };
  // Values are never converted to fit: a page number given as "3" or 2.5 is refused, and so is a
  // case_id of 5. A fault inside a message fails the whole request.
  for (const auto& c : std::vector<Case>{
           {Json{{"messages", msgs}}, "missing field `case_id`"},
           {Json{{"case_id", "c"}}, "missing field `messages`"},
           {Json{{"case_id", 5}, {"messages", msgs}}, "invalid type: integer `5`"},
           {Json{{"case_id", "c"}, {"messages", msgs}, {"current_page_no", "3"}}, "expected i64"},
           {Json{{"case_id", "c"}, {"messages", msgs}, {"current_page_no", 2.5}}, "expected i64"},
           {Json{{"case_id", "c"}, {"messages", Json::array({Json{{"role", "user"}}})}},
            "missing field `content`"},
           {Json{{"case_id", "c"}, {"messages", Json::array({1})}}, "struct ChatHistoryMessage"},
           {Json(3), "struct StartChatRequest"},
       }) {
    auto r = ai::read_start_chat_request(c.in);
    ASSERT_FALSE(r.ok()) << c.in.dump();
    // Looks for a fragment only, because the error may have more text around it.
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
  }
}

}  // namespace
