// Workbook number formats (used only inside native_doc): a cell's number shown as its format
// code says, as the program that wrote the workbook shows it — percent, currency and other
// literals, thousands, decimals, scientific notation, fractions, conditions and sections, and
// dates and times field by field.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace native_doc::wb {

enum class DateKind : std::uint8_t;

class NumberFormat;
using FormatRef = std::shared_ptr<const NumberFormat>;

// A format code ("0.0%", "\"€\"#,##0.00", "[$¥-804]#,##0", "yyyy-mm-dd hh:mm"); none for
// General (or an empty code), whose numbers keep the plain number text.
FormatRef parse_number_format(std::string_view code);

// A built-in format id of Office Open XML and legacy workbooks; none for General. The ids whose
// display follows the reader's own locale (the short date 14, the date and time 22, the East
// Asian dates and times) show the date as YYYY-MM-DD and the time as HH:MM:SS.
FormatRef builtin_number_format(std::uint32_t id);

// A format that shows a date serial as YYYY-MM-DD, HH:MM:SS or both, by `kind` (what the locale
// dependent built-ins show); none for DateKind::None.
FormatRef locale_date_format(DateKind kind);

// What a format shows of a date serial; DateKind::None for one that shows numbers.
DateKind date_kind_of(const NumberFormat& format);

// The text of `value` in `format`; none when the format cannot show it (a date outside the
// calendar, a number too large for its digits), and the plain text stands instead.
std::optional<std::string> format_number(double value, const NumberFormat& format, bool date1904);

}  // namespace native_doc::wb
