// The import log's lines worded from facts: each line's text from its fields, as the shared
// table has them, and the kind on the event that carries the line.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "importing/import_item.h"
#include "importing/log_lines.h"

namespace {

using importing::LogLine;

TEST(LogLines, EveryLineIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table("tests/data/import_log_lines.json", "lines");
  // Taken before the loop, which erases each entry it has checked and leaves the table empty.
  const std::size_t listed = table.size();
  int checked = 0;
  for (auto it = table.begin(); it != table.end();) {
    const auto line = importing::log_line_of(it->first);
    ASSERT_TRUE(line) << it->first << " is no line of the core";
    // The table's own fields go in, so text and fields are both checked against the same entry.
    const importing::LogWords w = importing::log_line(*line, it->second.fields);
    EXPECT_EQ(w.kind.name, it->first);
    EXPECT_EQ(w.kind.fields, it->second.fields) << it->first;
    EXPECT_EQ(w.text, it->second.zh) << it->first;
    EXPECT_EQ(importing::log_line_name(*line), it->first);
    // erase returns the next entry, which is why the loop header has no increment.
    it = table.erase(it);
    ++checked;
  }
  EXPECT_EQ(checked, listed);
  // Every line of the core is in the table.
  for (int i = 0; i <= static_cast<int>(LogLine::kStoredByOther); ++i) {
    const auto name = importing::log_line_name(static_cast<LogLine>(i));
    ASSERT_FALSE(name.empty()) << i;
    EXPECT_EQ(importing::log_line_of(name), static_cast<LogLine>(i));
  }
  // With each table entry known to the core, equal counts mean that neither side has a line the
  // other lacks.
  EXPECT_EQ(static_cast<std::size_t>(LogLine::kStoredByOther) + 1, listed);
  EXPECT_FALSE(importing::log_line_of("import_log.nothing"));
}

TEST(LogLines, ThePageDoneLineSaysItsSecondsAndItsFallbackOnlyWhenKnown) {
  // An empty field drops its part of the sentence: seconds "0.3" adds " (0.3s)", while "" leaves
  // no empty brackets behind.
  struct Case {
    common::ErrorFields fields;
    std::string zh;
  } cases[] = {
      {{{"page", "2"}, {"total", "5"}, {"seconds", ""}, {"ocr_fallback", ""}}, "第 2 / 5 页完成"},
      {{{"page", "2"}, {"total", "5"}, {"seconds", "0.3"}, {"ocr_fallback", ""}},
       "第 2 / 5 页完成 (0.3s)"},
      {{{"page", "2"}, {"total", "5"}, {"seconds", ""}, {"ocr_fallback", "yes"}},
       "第 2 / 5 页完成 · 本机截图OCR保底"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(importing::log_line(LogLine::kPageDone, c.fields).text, c.zh);
}

TEST(LogLines, AnEnginePauseWithoutWordsSaysTheCacheWasKept) {
  EXPECT_EQ(importing::log_line(LogLine::kEnginePaused, {{"code", ""}, {"detail", ""}}).text,
            "已保护断点缓存并暂停");
}

TEST(LogLines, TheEventCarriesTheLineKindAndItsFields) {
  importing::ImportProgressEvent e;
  e.stage = "cancelled";
  e.event = "item_cancelled";
  // Only the kind, a name with its fields, goes on the event, and the JSON takes line_kind and
  // line_fields from it.
  e.words = importing::log_line(LogLine::kReadStopped, {{"name", "a.pdf"}}).kind;
  const common::OJson j = importing::to_json(e);
  EXPECT_EQ(j["line_kind"], "import_log.read_stopped");
  EXPECT_EQ(j["line_fields"], (common::OJson{{"name", "a.pdf"}}));
  importing::ImportProgressEvent plain;
  plain.stage = "starting";
  // An event without words leaves both keys out altogether, so readers must test for them.
  EXPECT_FALSE(importing::to_json(plain).contains("line_kind"));
  EXPECT_FALSE(importing::to_json(plain).contains("line_fields"));
}

}  // namespace
