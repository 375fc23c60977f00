// The header row, the column widths and the JSON form of a sheet.
#include <gtest/gtest.h>

#include "native_doc/sheet.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(DetectHeaderRow, Table) {
  struct Case {
    Rows rows;
    std::size_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{{"title"}, {"a", "b", "c"}}, 1},
      {{{"title", ""}, {"a", "b"}, {"x", "y", "z"}}, 2},  // three filled beats two
      {{{"title"}, {"a", " "}, {"x", "y"}}, 2},           // white space is not filled
      {{{"only"}, {"one"}}, 0},
      {{{"a", "b", "\u3000"}, {"x", "y", "z"}}, 1},  // an ideographic space is blank
  };
  for (const auto& c : cases) EXPECT_EQ(native_doc::detect_header_row(c.rows), c.want);

  Rows late(25, {"x"});
  late[21] = {"a", "b", "c"};  // beyond the first 20
  late[9] = {"a", "b"};
  EXPECT_EQ(native_doc::detect_header_row(late), 9u);
}

TEST(ComputeColWidths, Table) {
  // 8 units minimum: 8*8+26 = 90 px.
  EXPECT_EQ(native_doc::compute_col_widths_px({}, 0, 2), (std::vector<std::uint32_t>{90, 90}));
  // Header cells get 2 units more; data rows after it count as they are; CJK counts double.
  Rows rows = {{"before the header row is never measured", ""},
               {"Name", "编号"},
               {"abcdefghijkl", "中文中文中文"}};
  auto w = native_doc::compute_col_widths_px(rows, 1, 3);
  EXPECT_EQ(w, (std::vector<std::uint32_t>{12 * 8 + 26, 12 * 8 + 26, 90}));
  // Only the first line, at most 120 characters, and at most 420 px.
  Rows multi = {{"h"}, {"short\r\nmuch longer second line"}};
  EXPECT_EQ(native_doc::compute_col_widths_px(multi, 0, 1)[0], 90u);
  Rows wide = {{"h"}, {std::string(500, 'x')}};
  EXPECT_EQ(native_doc::compute_col_widths_px(wide, 0, 1)[0], 420u);
  // Only 250 rows after the header are looked at.
  Rows many(300, {"a"});
  many[260] = {std::string(30, 'x')};
  EXPECT_EQ(native_doc::compute_col_widths_px(many, 0, 1)[0], 90u);
  many[250] = {std::string(30, 'x')};
  EXPECT_EQ(native_doc::compute_col_widths_px(many, 0, 1)[0], 30u * 8 + 26);
}

TEST(SheetJson, CompactWithKeysInOrder) {
  native_doc::SpreadsheetSheet s;
  s.name = "表1";
  s.total_rows = 1;
  s.total_cols = 2;
  s.col_widths_px = {90, 90};
  s.rows = {{"a", "b"}};
  s.merges = {{0, 0, 0, 1}};
  EXPECT_EQ(native_doc::sheets_to_json_text({s}),
            "[{\"name\":\"表1\",\"total_rows\":1,\"total_cols\":2,\"truncated\":false,"
            "\"header_row_idx\":0,\"col_widths_px\":[90,90],\"rows\":[[\"a\",\"b\"]],"
            "\"merges\":[{\"start_row\":0,\"start_col\":0,\"end_row\":0,\"end_col\":1}]}]");
}

}  // namespace
