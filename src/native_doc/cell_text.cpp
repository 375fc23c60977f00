// How a workbook cell reads as text, and which number formats are dates.
#include <charconv>
#include <cmath>
#include <cstdio>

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

std::string float_text(double v) {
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

// The serial's calendar text, or none when it does not convert.
std::optional<std::string> serial_text(double serial, bool date1904) {
  if (!std::isfinite(serial)) return std::nullopt;
  double f = date1904 ? serial + 1462.0 : serial;
  if (f < 0 || f > 2958465.999999) return std::nullopt;  // up to 9999-12-31
  // The 1900 system counts a 29 February 1900 that never was: serials before it are one day
  // later than the plain count from 1899-12-30, and the serial of that day has no date.
  if (f >= 60 && f < 61) return std::nullopt;
  std::int64_t total_ms = std::llround(f * static_cast<double>(kMsPerDay));
  if (f < 60) total_ms += kMsPerDay;
  const std::int64_t days = total_ms / kMsPerDay;
  std::int64_t ms = total_ms % kMsPerDay;
  std::int64_t y;
  unsigned mo, d;
  civil_from_days(kExcelEpochDays + days, y, mo, d);
  const auto hh = static_cast<int>(ms / 3'600'000);
  ms %= 3'600'000;
  const auto mi = static_cast<int>(ms / 60'000);
  ms %= 60'000;
  const auto ss = static_cast<int>(ms / 1000);
  const auto frac = static_cast<int>(ms % 1000);
  char buf[64];
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d.%03d",
                  static_cast<long long>(y), mo, d, hh, mi, ss, frac);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), mo,
                  d, hh, mi, ss);
  }
  std::string s = buf;
  const std::string midnight = " 00:00:00";
  if (s.size() > midnight.size() &&
      s.compare(s.size() - midnight.size(), midnight.size(), midnight) == 0) {
    s.resize(s.size() - midnight.size());
  }
  return s;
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
      return float_text(v.number);
    case CellKind::Bool:
      return v.boolean ? "TRUE" : "FALSE";
    case CellKind::DateSerial: {
      auto t = serial_text(v.number, date1904);
      if (t) return *t;
      if (std::isnan(v.number)) return "NaN";
      if (std::isinf(v.number)) return v.number < 0 ? "-inf" : "inf";
      return shortest_fixed(v.number);
    }
    case CellKind::IsoText:
    case CellKind::Error:
      return v.text;
  }
  return "";
}

bool is_builtin_date_format(std::uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

bool is_date_format_code(const std::string& code) {
  // Only the first section (positive numbers) decides.
  bool in_quote = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    switch (c) {
      case '"':
        in_quote = true;
        break;
      case '\\':
      case '_':
      case '*':
        ++i;
        break;  // the next character is literal, padding or fill
      case '[': {
        // Colours and locales are skipped; elapsed-time brackets ([h], [mm], [ss]) are times.
        const std::size_t end = code.find(']', i);
        if (end == std::string::npos) return false;
        const std::string inner = code.substr(i + 1, end - i - 1);
        if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string::npos) return true;
        i = end;
        break;
      }
      case ';':
        return false;
      default:
        switch (c) {
          case 'd':
          case 'D':
          case 'm':
          case 'M':
          case 'y':
          case 'Y':
          case 'h':
          case 'H':
          case 's':
          case 'S':
            return true;
          default:
            break;
        }
    }
  }
  return false;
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
