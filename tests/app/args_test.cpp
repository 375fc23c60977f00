/*
 * Checks the argument readers: each takes the argument object, a command name and a key, and
 * returns a Result with the typed value or an app.invalid_args error. A table runs the
 * single-value readers through one common signature, so that values of different types can be
 * compared as JSON. Separate tests cover the names carried in the error and the record readers,
 * which take the caller's own parse function.
 */
#include "app/args.h"

#include <gtest/gtest.h>

#include <functional>

#include "../support/expect_kind.h"

namespace {

using common::Json;
using common::Result;

// reader() passes this name to the readers, and the loop expects it in the error's command field.
// kMissing spells the same name out, so the two must change together.
constexpr const char* kCmd = "some_command";

// One row: the reader, the argument object, and the answer (value as JSON, or the error text).
struct Case {
  const char* what;
  // One signature for readers of different value types, so that they fit one table; reader()
  // builds it.
  std::function<Result<Json>(const Json&)> read;
  Json args;
  bool ok;
  // In an accepted row null stands for an empty optional or a JSON null; in a refused row it is a
  // filler that the loop does not compare.
  Json value;         // when ok
  // Compared with the error's detail field, not with its whole text.
  std::string error;  // when not ok
};

// An empty optional becomes JSON null, so an absent key and an explicit null both compare equal to
// nullptr in the table.
template <class T>
Json to_json_opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Fixes the command name and the key "k", so that a row varies only in its argument object. A
// refusal is handed on through failure(), which lets the loop check its kind and fields.
template <class F>
std::function<Result<Json>(const Json&)> reader(F f) {
  return [f](const Json& args) -> Result<Json> {
    auto r = f(args, kCmd, "k");
    if (!r.ok()) return r.failure();
    // Chosen at compile time: a reader whose value has has_value() goes through to_json_opt, and
    // the others convert straight to Json. The branch not taken is not instantiated, so it need
    // not compile for that type.
    if constexpr (requires { r.value().has_value(); }) {
      return to_json_opt(r.value());
    } else {
      return Json(r.value());
    }
  };
}

// The reason a refusal of `k` gives, its kind's detail.
std::string invalid(const std::string& reason) { return reason; }
// For an absent key the detail is this whole sentence, command and key included, where the other
// refusals give a bare reason.
const std::string kMissing = "command some_command missing required key k";

TEST(Args, ReadingTable) {
  auto text = reader(app::args::text);
  auto opt_text = reader(app::args::opt_text);
  // An id that could never name a record (the probe's 200,000-character one put on a child's
  // command line failed as E2BIG) is refused before anything reads or starts with it.
  auto id = reader(app::args::id);
  auto opt_id = reader(app::args::opt_id);
  // Exactly at the limit, which is inclusive: this length is accepted, and the same text with one
  // more "a" is refused.
  const std::string longest(app::args::kMaxIdBytes, 'a');
  const std::string too_long = std::string(200000, 'a');
  // The 256 is written out while the lengths come from kMaxIdBytes, so a changed limit needs this
  // text changed as well.
  const std::string id_long = "longer than 256 bytes, so no id";
  const std::string id_control = "holds a control character, so no id";
  auto boolean = reader(app::args::boolean);
  auto opt_boolean = reader(app::args::opt_boolean);
  auto i64 = reader(app::args::i64);
  auto u32 = reader(app::args::u32);
  auto opt_u32 = reader(app::args::opt_u32);
  auto u16 = reader(app::args::u16);
  auto opt_u16 = reader(app::args::opt_u16);
  auto texts = reader(app::args::text_list);
  // Null counts as a value for this reader, so only an absent key is refused; the text and list
  // readers refuse null by type.
  auto json = reader(app::args::json);
  auto opt_json = reader(app::args::opt_json);
  // Two refusals are told apart: 0 and -1 break the page rule, while "2" as text is refused
  // earlier, as no signed 64-bit integer.
  auto page = reader(app::args::page_no);
  auto opt_page = reader(app::args::opt_page_no);
  auto list = reader(app::args::json_list);
  auto opt_list = reader(app::args::opt_json_list);
  const std::string pagee = "expected a page number (1 or more), found ";
  // Each row appends what was found: 4294967296 gives ", which is out of range" after the number,
  // text gives "string", and 3.0 is refused as a floating point number although it is integral.
  // The optional reader gives the same wording.
  const std::string u32e = "expected an unsigned 32-bit integer, found ";
  const std::string u16e = "expected an unsigned 16-bit integer, found ";

  // Rows at the number limits use Json::parse where the literal matters: 9223372036854775808 is
  // one past the largest signed 64-bit value, and 3.0 must stay a floating point number. The last
  // two rows cover arguments that are no object: an array holding "k" counts as lacking the key,
  // and null arguments read as an absent optional.
  const Case cases[] = {
      {"text", text, {{"k", "中文"}}, true, "中文", ""},
      {"id", id, {{"k", "case_1a2b"}}, true, "case_1a2b", ""},
      {"id at the bound", id, {{"k", longest}}, true, longest, ""},
      {"id too long", id, {{"k", too_long}}, false, nullptr, invalid(id_long)},
      {"id one past the bound", id, {{"k", longest + "a"}}, false, nullptr, invalid(id_long)},
      {"id with a newline", id, {{"k", "case_1\nx"}}, false, nullptr, invalid(id_control)},
      {"id missing", id, {{"other", "x"}}, false, nullptr, kMissing},
      {"id number", id, {{"k", 3}}, false, nullptr, invalid("expected a string, found number")},
      {"opt id null", opt_id, {{"k", nullptr}}, true, nullptr, ""},
      {"opt id", opt_id, {{"k", "doc_1"}}, true, "doc_1", ""},
      {"opt id too long", opt_id, {{"k", too_long}}, false, nullptr, invalid(id_long)},
      {"text empty", text, {{"k", ""}}, true, "", ""},
      {"text missing", text, {{"other", "x"}}, false, nullptr, kMissing},
      {"text null",
       text,
       {{"k", nullptr}},
       false,
       nullptr,
       invalid("expected a string, found null")},
      {"text number", text, {{"k", 1}}, false, nullptr, invalid("expected a string, found number")},
      {"opt text absent", opt_text, Json::object(), true, nullptr, ""},
      {"opt text null", opt_text, {{"k", nullptr}}, true, nullptr, ""},
      {"opt text", opt_text, {{"k", "a"}}, true, "a", ""},
      {"opt text bool",
       opt_text,
       {{"k", true}},
       false,
       nullptr,
       invalid("expected a string, found boolean")},
      {"bool", boolean, {{"k", false}}, true, false, ""},
      {"bool text",
       boolean,
       {{"k", "true"}},
       false,
       nullptr,
       invalid("expected a boolean, found string")},
      {"bool 1", boolean, {{"k", 1}}, false, nullptr, invalid("expected a boolean, found number")},
      {"opt bool null", opt_boolean, {{"k", nullptr}}, true, nullptr, ""},
      {"i64 negative", i64, {{"k", -5}}, true, -5, ""},
      {"i64 too big", i64, Json::parse(R"({"k":9223372036854775808})"), false, nullptr,
       invalid("expected a signed 64-bit integer, found 9223372036854775808, which is out of "
               "range")},
      {"u32 max", u32, Json::parse(R"({"k":4294967295})"), true, 4294967295u, ""},
      {"u32 over", u32, Json::parse(R"({"k":4294967296})"), false, nullptr,
       invalid(u32e + "4294967296, which is out of range")},
      {"u32 negative",
       u32,
       {{"k", -1}},
       false,
       nullptr,
       invalid(u32e + "-1, which is out of range")},
      {"u32 digits", u32, {{"k", "12"}}, false, nullptr, invalid(u32e + "string")},
      {"u32 fraction", u32, Json::parse(R"({"k":2.5})"), false, nullptr,
       invalid(u32e + "floating point number 2.5")},
      {"u32 integral float", u32, Json::parse(R"({"k":3.0})"), false, nullptr,
       invalid(u32e + "floating point number 3.0")},
      {"opt u32 absent", opt_u32, Json::object(), true, nullptr, ""},
      {"opt u32 fraction", opt_u32, Json::parse(R"({"k":0.5})"), false, nullptr,
       invalid(u32e + "floating point number 0.5")},
      {"u16 max", u16, {{"k", 65535}}, true, 65535, ""},
      {"u16 70000",
       u16,
       {{"k", 70000}},
       false,
       nullptr,
       invalid(u16e + "70000, which is out of range")},
      {"opt u16 null", opt_u16, {{"k", nullptr}}, true, nullptr, ""},
      {"page 1", page, {{"k", 1}}, true, 1, ""},
      {"page 0", page, {{"k", 0}}, false, nullptr, invalid(pagee + "0")},
      {"page -1", page, {{"k", -1}}, false, nullptr, invalid(pagee + "-1")},
      {"page text",
       page,
       {{"k", "2"}},
       false,
       nullptr,
       invalid("expected a signed 64-bit integer, found string")},
      {"opt page null", opt_page, {{"k", nullptr}}, true, nullptr, ""},
      {"opt page 0", opt_page, {{"k", 0}}, false, nullptr, invalid(pagee + "0")},
      {"list", list, {{"k", Json::array({1, "a"})}}, true, Json::array({1, "a"}), ""},
      {"list number", list, {{"k", 7}}, false, nullptr, invalid("expected an array, found number")},
      {"list null",
       list,
       {{"k", nullptr}},
       false,
       nullptr,
       invalid("expected an array, found null")},
      {"list missing", list, Json::object(), false, nullptr, kMissing},
      {"opt list null", opt_list, {{"k", nullptr}}, true, nullptr, ""},
      {"opt list object",
       opt_list,
       {{"k", Json::object()}},
       false,
       nullptr,
       invalid("expected an array, found object")},
      {"texts", texts, {{"k", {"a", "b"}}}, true, Json{"a", "b"}, ""},
      {"texts empty", texts, {{"k", Json::array()}}, true, Json::array(), ""},
      {"texts element",
       texts,
       {{"k", {"a", 1}}},
       false,
       nullptr,
       invalid("expected an array of strings, found number at index 1")},
      {"texts not array",
       texts,
       {{"k", "a"}},
       false,
       nullptr,
       invalid("expected an array of strings, found string")},
      {"json any", json, {{"k", {{"x", 1}}}}, true, Json{{"x", 1}}, ""},
      {"json null is a value", json, {{"k", nullptr}}, true, nullptr, ""},
      {"json missing", json, Json::object(), false, nullptr, kMissing},
      {"opt json null", opt_json, {{"k", nullptr}}, true, nullptr, ""},
      {"args not an object", text, Json::array({"k"}), false, nullptr, kMissing},
      {"args null", opt_text, Json(), true, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.args);
    EXPECT_EQ(r.ok(), c.ok) << c.what << (r.ok() ? "" : ": " + r.error());
    // value() is read only when success was both expected and met; a mismatch has been reported
    // just above, and the remaining rows still run.
    if (c.ok && r.ok()) {
      EXPECT_EQ(r.value(), c.value) << c.what;
    }
    if (!c.ok && !r.ok()) {
      EXPECT_KIND(r, "app.invalid_args", {{"command", kCmd}, {"arg", "k"}, {"detail", c.error}})
          << c.what;
    }
  }
}

// Uses a command and key unlike the table's, which shows that the error takes both names from the
// call. The text "3" is not converted to a number.
TEST(Args, ErrorNamesCommandKeyAndReason) {
  auto r = app::args::u32(Json{{"seqPageNum", "3"}}, "get_document_page", "seqPageNum");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "app.invalid_args",
              {{"command", "get_document_page"},
               {"arg", "seqPageNum"},
               {"detail", "expected an unsigned 32-bit integer, found string"}});
}

TEST(Args, RecordsUseTheirReaderAndItsReason) {
  // Its Error carries only a message, so the kind and the argument name seen below are added by
  // record. The key is tested before the read because a const object cannot insert a missing one.
  auto read_point = [](const Json& v) -> Result<int> {
    if (!v.is_object() || !v.contains("x")) return common::Error{"missing field `x`"};
    return v["x"].get<int>();
  };
  auto ok = app::args::record<int>(Json{{"req", {{"x", 4}}}}, "cmd_with_req", "req", read_point);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 4);
  // The key is present but its object is empty, so the refusal carries read_point's own reason.
  // With the key absent, the next call gets the missing-key sentence instead.
  auto bad =
      app::args::record<int>(Json{{"req", Json::object()}}, "cmd_with_req", "req", read_point);
  auto missing = app::args::record<int>(Json::object(), "cmd_with_req", "req", read_point);
  EXPECT_KIND(bad, "app.invalid_args", {{"arg", "req"}, {"detail", "missing field `x`"}});
  EXPECT_KIND(
      missing, "app.invalid_args",
      {{"command", "cmd_with_req"}, {"detail", "command cmd_with_req missing required key req"}});
  // The first element parses and the second lacks x; the index in the detail counts from zero,
  // hence "element 1".
  auto list = app::args::record_list<int>(Json{{"items", {{{"x", 1}}, Json::object()}}},
                                          "cmd_with_req", "items", read_point);
  EXPECT_KIND(list, "app.invalid_args",
              {{"arg", "items"}, {"detail", "element 1: missing field `x`"}});
}

}  // namespace
