// How a workbook cell's number reads by its number format: dates, times and spans of time.
#include <gtest/gtest.h>

#include "native_doc/workbook_model.h"

namespace {

using native_doc::wb::DateKind;

TEST(DateFormatKind, Table) {
  struct Case {
    const char* code;
    DateKind want;
  };
  const Case cases[] = {
      {"yyyy-mm-dd", DateKind::Date},
      {"m/d/yyyy", DateKind::Date},
      {"d-mmm-yy", DateKind::Date},
      {"mmm-yy", DateKind::Date},
      {"yyyy\"年\"m\"月\"d\"日\"", DateKind::Date},
      {"[$-F800]dddd, mmmm dd, yyyy", DateKind::Date},
      {"d/m/yy;@", DateKind::Date},
      {"h:mm", DateKind::Time},
      {"h:mm:ss AM/PM", DateKind::Time},
      {"mm:ss", DateKind::Time},
      {"hh\"时\"mm\"分\"", DateKind::Time},
      {"yyyy-mm-dd hh:mm:ss", DateKind::DateTime},
      {"m/d/yy h:mm", DateKind::DateTime},
      {"[h]:mm:ss", DateKind::Duration},
      {"[mm]:ss", DateKind::Duration},
      {"General", DateKind::None},
      {"0.00", DateKind::None},
      {"0.00E+00", DateKind::None},
      {"#,##0.00 \"h\"", DateKind::None},
      {"[Red]0.00;[Blue]-0.00", DateKind::None},
      {"0.0%", DateKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(native_doc::wb::date_format_kind(c.code), c.want) << c.code;
  EXPECT_EQ(native_doc::wb::builtin_date_kind(14), DateKind::Date);
  EXPECT_EQ(native_doc::wb::builtin_date_kind(20), DateKind::Time);
  EXPECT_EQ(native_doc::wb::builtin_date_kind(22), DateKind::DateTime);
  EXPECT_EQ(native_doc::wb::builtin_date_kind(46), DateKind::Duration);
  EXPECT_EQ(native_doc::wb::builtin_date_kind(2), DateKind::None);
}

// A date cell reads as the day it shows, so that a search for "2022-09-20" finds it.
TEST(DateSerialText, ByItsFormatAndDateSystem) {
  struct Case {
    double serial;
    DateKind kind;
    bool date1904;
    const char* want;
  };
  const Case cases[] = {
      {44824, DateKind::Date, false, "2022-09-20"},
      {43362, DateKind::Date, true, "2022-09-20"},
      {44824.75, DateKind::Date, false, "2022-09-20"},
      {39832.0104166667, DateKind::DateTime, false, "2009-01-19 00:15:00"},
      {44824, DateKind::DateTime, false, "2022-09-20"},
      {44824.75, DateKind::Time, false, "18:00:00"},
      {0.5, DateKind::Time, false, "12:00:00"},
      {0.5, DateKind::Time, true, "12:00:00"},
      {1.5, DateKind::Duration, false, "36:00:00"},
      {0.000011574, DateKind::Time, false, "00:00:01"},
      {1, DateKind::Date, false, "1900-01-01"},
      {61, DateKind::Date, false, "1900-03-01"},
  };
  for (const auto& c : cases) {
    const auto v = native_doc::wb::number_cell(c.serial, c.kind);
    EXPECT_EQ(native_doc::wb::cell_text(v, c.date1904), c.want) << c.serial;
  }
  // A number format that shows no date keeps the number.
  EXPECT_EQ(native_doc::wb::cell_text(native_doc::wb::number_cell(44824, DateKind::None), false),
            "44824");
}

TEST(IsoDateText, OpenDocumentValuesReadAsWorkbookSerialsDo) {
  struct Case {
    const char* stored;
    const char* want;
  };
  const Case cases[] = {
      {"2022-09-20", "2022-09-20"},
      {"2022-09-20T00:00:00", "2022-09-20"},
      {"2022-09-20T14:30:00", "2022-09-20 14:30:00"},
      {"2022-09-20T14:30:00.500000000", "2022-09-20 14:30:00.5"},
      {"PT14H30M00S", "14:30:00"},
      {"PT36H00M00S", "36:00:00"},
      {"PT0H0M1.25S", "00:00:01.250"},
      {"not a date", "not a date"},
  };
  for (const auto& c : cases) {
    native_doc::wb::CellValue v{native_doc::wb::CellKind::IsoText, c.stored};
    EXPECT_EQ(native_doc::wb::cell_text(v, false), c.want) << c.stored;
  }
}

}  // namespace
