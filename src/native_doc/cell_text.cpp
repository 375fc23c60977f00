// How a workbook cell reads as text, and what a number format shows of a date.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "native_doc/workbook_model.h"

namespace native_doc::wb {
namespace {

std::string shortest_fixed(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc{}) {
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  return std::string(buf, r.ptr);
}

}  // namespace

std::string general_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.8f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

namespace {

// Days since 1970-01-01 -> civil date (H. Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

constexpr std::int64_t kMsPerDay = 86'400'000;
// 1899-12-30 as days since 1970-01-01.
constexpr std::int64_t kExcelEpochDays = -25569;

}  // namespace

// In whole milliseconds.
std::optional<SerialParts> serial_parts(double serial, bool date1904) {
  if (!std::isfinite(serial)) return std::nullopt;
  double f = date1904 ? serial + 1462.0 : serial;
  if (f < 0 || f > 2958465.999999) return std::nullopt;  // up to 9999-12-31
  // The 1900 system counts a 29 February 1900 that never was: serials before it are one day
  // later than the plain count from 1899-12-30, and the serial of that day has no date.
  if (f >= 60 && f < 61) return std::nullopt;
  SerialParts p{};
  p.total_ms = std::llround(serial * static_cast<double>(kMsPerDay));
  std::int64_t total_ms = std::llround(f * static_cast<double>(kMsPerDay));
  if (f < 60) total_ms += kMsPerDay;
  const std::int64_t days = total_ms / kMsPerDay;
  std::int64_t ms = total_ms % kMsPerDay;
  civil_from_days(kExcelEpochDays + days, p.year, p.month, p.day);
  // 1970-01-01 was a Thursday.
  p.weekday = static_cast<int>(((kExcelEpochDays + days) % 7 + 11) % 7);
  p.hour = static_cast<int>(ms / 3'600'000);
  ms %= 3'600'000;
  p.minute = static_cast<int>(ms / 60'000);
  ms %= 60'000;
  p.second = static_cast<int>(ms / 1000);
  p.milli = static_cast<int>(ms % 1000);
  return p;
}

namespace {

std::string date_text(const SerialParts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(p.year), p.month,
                p.day);
  return buf;
}

// HH:MM:SS, with milliseconds when there are any; `hours` may pass 23 in a span of time.
std::string clock_text(std::int64_t hours, int minute, int second, int milli) {
  char buf[48];
  if (milli != 0) {
    std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d.%03d", static_cast<long long>(hours), minute,
                  second, milli);
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(hours), minute,
                  second);
  }
  return buf;
}

}  // namespace

// The serial's text as its format shows it, or none when it does not convert: the date as
// YYYY-MM-DD, the time as HH:MM:SS (fractional seconds when present), a date and time with a
// time of midnight left out, a span of time in hours that may pass 24.
std::optional<std::string> serial_text(double serial, bool date1904, DateKind kind) {
  auto p = serial_parts(serial, date1904);
  if (!p) return std::nullopt;
  switch (kind) {
    case DateKind::Date:
      return date_text(*p);
    case DateKind::Time:
      return clock_text(p->hour, p->minute, p->second, p->milli);
    case DateKind::Duration: {
      if (p->total_ms < 0) return std::nullopt;
      const std::int64_t ms = p->total_ms;
      return clock_text(ms / 3'600'000, static_cast<int>(ms / 60'000 % 60),
                        static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    }
    case DateKind::None:
    case DateKind::DateTime:
      break;
  }
  if (p->hour == 0 && p->minute == 0 && p->second == 0 && p->milli == 0) return date_text(*p);
  return date_text(*p) + " " + clock_text(p->hour, p->minute, p->second, p->milli);
}

namespace {

// An OpenDocument date value (2022-09-20 or 2022-09-20T14:30:00.5) as a workbook serial's text
// reads: the date, and the time when it is not midnight; other text unchanged.
std::string iso_date_text(const std::string& v) {
  const auto t = v.find('T');
  if (t == std::string::npos) return v;
  std::string date = v.substr(0, t), time = v.substr(t + 1);
  const auto zone = time.find_first_of("Z+-");
  if (zone != std::string::npos) time.resize(zone);
  if (auto dot = time.find('.'); dot != std::string::npos) {
    std::string frac = time.substr(dot + 1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    time = time.substr(0, dot) + (frac.empty() ? "" : "." + frac.substr(0, 3));
  }
  if (time == "00:00:00" || time == "00:00") return date;
  return date + " " + time;
}

// An OpenDocument time value (PT14H30M00S, PT36H00M00S, PT0H0M1.5S) as HH:MM:SS; other text
// unchanged.
std::string iso_duration_text(const std::string& v) {
  if (v.rfind("PT", 0) != 0 && v.rfind("-PT", 0) != 0) return v;
  const bool negative = v[0] == '-';
  double hours = 0, minutes = 0, seconds = 0;
  std::size_t i = negative ? 3 : 2;
  while (i < v.size()) {
    std::size_t j = i;
    while (j < v.size() && ((v[j] >= '0' && v[j] <= '9') || v[j] == '.')) ++j;
    if (j == i || j >= v.size()) return v;
    const double n = std::strtod(v.substr(i, j - i).c_str(), nullptr);
    if (v[j] == 'H') {
      hours = n;
    } else if (v[j] == 'M') {
      minutes = n;
    } else if (v[j] == 'S') {
      seconds = n;
    } else {
      return v;
    }
    i = j + 1;
  }
  const auto ms = std::llround(((hours * 60 + minutes) * 60 + seconds) * 1000);
  std::string text = clock_text(ms / 3'600'000, static_cast<int>(ms / 60'000 % 60),
                                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return negative ? "-" + text : text;
}

// Padding that formats put around a number ("_)", "? placeholders") is no part of its text.
std::string trim_spaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string cell_text(const CellValue& v, bool date1904) {
  switch (v.kind) {
    case CellKind::Empty:
      return "";
    case CellKind::Text: {
      std::string s = v.text;
      while (!s.empty() && s.back() == '\r') s.pop_back();
      return s;
    }
    case CellKind::Int:
      return std::to_string(v.integer);
    case CellKind::Float:
      if (v.format) {
        if (auto shown = format_number(v.number, *v.format, date1904)) return trim_spaces(*shown);
      }
      return general_number_text(v.number);
    case CellKind::Bool:
      return v.boolean ? "TRUE" : "FALSE";
    case CellKind::DateSerial: {
      if (v.format) {
        if (auto shown = format_number(v.number, *v.format, date1904)) return trim_spaces(*shown);
      }
      if (std::isnan(v.number)) return "NaN";
      if (std::isinf(v.number)) return v.number < 0 ? "-inf" : "inf";
      return shortest_fixed(v.number);
    }
    case CellKind::IsoText:
      return v.text.rfind("P", 0) == 0 || v.text.rfind("-P", 0) == 0 ? iso_duration_text(v.text)
                                                                     : iso_date_text(v.text);
    case CellKind::Error:
      return v.text;
    case CellKind::Formula:
      return "=" + v.text;
  }
  return "";
}

DateKind builtin_date_kind(std::uint32_t id) {
  switch (id) {
    case 14:
    case 15:
    case 16:
    case 17:  // m/d/yyyy, d-mmm-yy, d-mmm, mmm-yy
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 36:  // East Asian dates
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 57:
    case 58:
    case 71:
    case 72:
    case 73:
    case 74:
    case 81:  // Thai dates
      return DateKind::Date;
    case 18:
    case 19:
    case 20:
    case 21:  // h:mm AM/PM ... h:mm:ss
    case 32:
    case 33:
    case 34:
    case 35:
    case 55:
    case 56:  // East Asian times
    case 45:
    case 47:
    case 75:
    case 76:
    case 78:
    case 80:  // mm:ss, mmss.0 and Thai times
      return DateKind::Time;
    case 22:
    case 77:  // m/d/yyyy h:mm
      return DateKind::DateTime;
    case 46:
    case 79:  // [h]:mm:ss
      return DateKind::Duration;
    default:
      return DateKind::None;
  }
}

DateKind date_format_kind(const std::string& code) {
  bool date = false, time = false, elapsed = false;
  // A month and a minute are both "m": a minute follows an hour or comes before a second.
  char last = 0;           // the last of d, m, y, h, s seen
  bool pending_m = false;  // an "m" whose meaning the next letter decides
  auto settle_m = [&](bool minute) {
    if (!pending_m) return;
    (minute ? time : date) = true;
    pending_m = false;
  };
  bool in_quote = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    switch (lc) {
      case '"':
        in_quote = true;
        break;
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is literal, padding or fill
        break;
      case '[': {
        // Colours, locales and conditions are skipped; [h], [mm], [ss] are spans of time.
        const std::size_t end = code.find(']', i);
        if (end == std::string::npos) return DateKind::None;
        const std::string inner = code.substr(i + 1, end - i - 1);
        if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string::npos)
          elapsed = true;
        i = end;
        break;
      }
      case ';':
        i = code.size();  // only the first section (positive numbers) decides
        break;
      case 'e':
        // An exponent (0.00E+00) is no year.
        if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-'))
          return DateKind::None;
        break;
      case 'd':
      case 'y':
      case 'h':
      case 's':
        // A second settles an "m" before it as a minute, the others as a month.
        settle_m(lc == 's');
        (lc == 'd' || lc == 'y' ? date : time) = true;
        last = lc;
        while (i + 1 < code.size() && (code[i + 1] | 0x20) == lc) ++i;
        break;
      case 'm':
        settle_m(false);
        while (i + 1 < code.size() && (code[i + 1] | 0x20) == 'm') ++i;
        if (last == 'h') {
          time = true;
        } else {
          pending_m = true;
        }
        last = 'm';
        break;
      case 'a':
        // AM/PM and A/P mark a clock.
        if (code.compare(i, 5, "AM/PM") == 0 || code.compare(i, 5, "am/pm") == 0) {
          time = true;
          i += 4;
        } else if (code.compare(i, 3, "A/P") == 0 || code.compare(i, 3, "a/p") == 0) {
          time = true;
          i += 2;
        }
        break;
      default:
        break;
    }
  }
  settle_m(false);
  if (elapsed) return DateKind::Duration;
  if (date && time) return DateKind::DateTime;
  if (date) return DateKind::Date;
  if (time) return DateKind::Time;
  return DateKind::None;
}

CellValue number_cell(double d, FormatRef format) {
  CellValue v;
  v.kind =
      format && date_kind_of(*format) != DateKind::None ? CellKind::DateSerial : CellKind::Float;
  v.number = d;
  v.format = std::move(format);
  return v;
}

CellValue number_cell(double d, DateKind kind) { return number_cell(d, locale_date_format(kind)); }

std::string cell_ref_text(std::uint32_t row, std::uint32_t col) {
  std::string letters;
  for (std::uint64_t c = static_cast<std::uint64_t>(col) + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(static_cast<std::uint64_t>(row) + 1);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_ref(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  std::uint64_t col = 0;
  std::size_t letters = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char up = static_cast<char>(ref[i] & ~0x20);
    col = col * 26 + static_cast<std::uint64_t>(up - 'A' + 1);
    if (++letters > 4) return std::nullopt;
    ++i;
  }
  if (i < ref.size() && ref[i] == '$') ++i;
  std::uint64_t row = 0;
  std::size_t digits = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (++digits > 8) return std::nullopt;
    ++i;
  }
  if (i != ref.size() || letters == 0 || digits == 0 || row == 0) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1));
}

std::optional<CellBox> parse_range_ref(std::string_view ref) {
  const auto colon = ref.find(':');
  auto a = parse_cell_ref(ref.substr(0, colon));
  if (!a) return std::nullopt;
  auto b = colon == std::string_view::npos ? a : parse_cell_ref(ref.substr(colon + 1));
  if (!b) return std::nullopt;
  CellBox box;
  box.first_row = std::min(a->first, b->first);
  box.last_row = std::max(a->first, b->first);
  box.first_col = std::min(a->second, b->second);
  box.last_col = std::max(a->second, b->second);
  return box;
}

}  // namespace native_doc::wb
