// How a workbook cell's number reads by its number format: dates, times and spans of time.
#include <gtest/gtest.h>

#include "native_doc/workbook_model.h"

namespace {

using native_doc::wb::DateKind;

// The kind follows from the format letters outside quotes and brackets: the quoted "h" and the d
// in [Red] do not make a date. An m beside h or s means minutes, so "mm:ss" is a time while
// "mmm-yy" is a date. Brackets around the hours or minutes themselves mark a running total, a
// duration.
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
  // Workbooks can name a format by a number instead of spelling it out, so these ids need a
  // mapping of their own.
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
  // The whole part of a serial counts days and the fraction is the time: .75 is 18:00. The 1904
  // system starts 1,462 days later, so 43362 there and 44824 in the 1900 system are the same day.
  // Serial 61 is 1 March 1900 because the 1900 system counts a 29 February that never existed. A
  // date-time at midnight shows the date alone, and 0.000011574 of a day, just under a second,
  // rounds to 00:00:01.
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
  // Midnight is dropped, as it is for serials, and trailing zeros of a date-time's fraction go
  // too. A span keeps hours beyond 24 and shows a fraction with three digits, so 1.25 seconds
  // become 00:00:01.250. Text that does not parse comes back unchanged.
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

namespace {

// Cells as their number formats show them, as the programs that write workbooks display them:
// numbers were stored bare ("0.0%" as 0.25, "€"#,##0.00 as 2469), so a search for what the
// sheet shows found nothing.
TEST(NumberFormat, CellsShowAsTheirFormatSays) {
  struct Case {
    const char* code;
    // Halves round away from zero on the decimal digits: 1.005 gives 1.01 even though the nearest
    // double lies slightly below it. A value that rounds to zero loses its minus sign, so -0.001
    // shows as 0.00.
    double value;
    // Padding (_x) and fill (*x) directives leave no text behind, so the accounting format gives
    // "(1,234.50)" without spaces around it.
    const char* want;
  };
  // A comma after the last digit divides by 1,000: 1234567 becomes 1,235, and 12345 becomes 12K.
  // "##0.0E+0" keeps the exponent a multiple of three, hence 12.3E+3. A fixed denominator takes
  // the nearest numerator: 0.3 times 8 is 2.4, so 2/8. Seconds are rounded before the time is
  // split up, so 12:00:59.6 carries over to 12:01:00.
  const Case cases[] = {
      {"0.0%", 0.25, "25.0%"},
      {"0%", 0.125, "13%"},
      {"\"€\"#,##0.00", 2469, "€2,469.00"},
      {"[$€-407]#,##0.00", -12.5, "-€12.50"},
      {"[$€]#,##0.00", 2469, "€2,469.00"},
      {"\"¥\"#,##0", 1000, "¥1,000"},
      {"[$¥-804]#,##0", 1234567, "¥1,234,567"},
      {"#,##0.00 [$CHF]", 99.5, "99.50 CHF"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"0.000", 0.125, "0.125"},
      {"0.00", 0.125, "0.13"},
      {"0.00", 1.005, "1.01"},
      {"0.00", -0.001, "0.00"},
      {"#,##0", 0, "0"},
      {"#,##0", 999.5, "1,000"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"# ?/?", 1.25, "1 1/4"},
      {"# ?\?/??", 3.14159, "3 14/99"},
      {"?/8", 0.3, "2/8"},
      {"0.00;(0.00)", -12.5, "(12.50)"},
      {"0;-0;\"-\"", 0, "-"},
      {"[>=1000]#,##0,\"K\";0", 12345, "12K"},
      {"[>=1000]#,##0,\"K\";0", 500, "500"},
      {"#,##0,", 1234567, "1,235"},
      {"[Red]0.00;[Blue]-0.00", -3, "-3.00"},
      {"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)", 1234.5, "1,234.50"},
      {"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)", -1234.5, "(1,234.50)"},
      {"00000", 42, "00042"},
      {"000-0000", 5551234, "555-1234"},
      {"\"Total: \"General", 3.5, "Total: 3.5"},
      {"@", 42, "42"},
      {"0.0\" h\"", 1.25, "1.3 h"},
      {"d mmmm yyyy", 44635, "15 March 2022"},
      {"d\\ mmmm\\ yyyy", 44635, "15 March 2022"},
      {"d-mmm-yy", 44635, "15-Mar-22"},
      {"dddd, mmmm dd, yyyy", 44635, "Tuesday, March 15, 2022"},
      {"yyyy\"年\"m\"月\"d\"日\"", 44635, "2022年3月15日"},
      {"yyyy/mm/dd;@", 44635, "2022/03/15"},
      {"YYYY-MM-DD HH:MM:SS", 44635, "2022-03-15 00:00:00"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm:ss", 0.5 + 59.6 / 86400, "12:01:00"},
      {"hh:mm:ss.00", 0.5 + 1.25 / 86400, "12:00:01.25"},
      {"[h]:mm", 1.5, "36:00"},
      {"mm:ss", 300.0 / 86400, "05:00"},
      {"m/d/yyyy h:mm", 44635.5, "3/15/2022 12:00"},
  };
  // Each code goes through the parser first, so a failure may lie in reading the format or in
  // showing the value; the message names both the code and the number.
  for (const auto& c : cases) {
    const auto v =
        native_doc::wb::number_cell(c.value, native_doc::wb::parse_number_format(c.code));
    EXPECT_EQ(native_doc::wb::cell_text(v, false), c.want) << c.code << " " << c.value;
  }
  // The built-in formats by their ids; those that follow the reader's locale stay ISO.
  struct Builtin {
    std::uint32_t id;
    double value;
    const char* want;
  };
  // Ids 14 and 22 come out as ISO dates, while 15 keeps its fixed pattern with an English month
  // name. Id 46 adds up hours past a day: 1.5 days are 36:00:00.
  const Builtin builtins[] = {
      {0, 0.1, "0.1"},           {2, 0.1, "0.10"},
      {3, 1234567, "1,234,567"}, {9, 0.25, "25%"},
      {10, 0.25, "25.00%"},      {11, 12345, "1.23E+04"},
      {14, 44635, "2022-03-15"}, {15, 44635, "15-Mar-22"},
      {20, 0.75, "18:00"},       {22, 44635.5, "2022-03-15 12:00:00"},
      {46, 1.5, "36:00:00"},     {49, 42, "42"},
  };
  for (const auto& b : builtins) {
    const auto v =
        native_doc::wb::number_cell(b.value, native_doc::wb::builtin_number_format(b.id));
    EXPECT_EQ(native_doc::wb::cell_text(v, false), b.want) << "built-in " << b.id;
  }
}

}  // namespace
