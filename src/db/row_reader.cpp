/*
 * Checks each column's stored SQLite type before reading it, so that SQLite's silent conversions
 * do not hide bad data. A mismatch returns an empty or zero value and records a message in the
 * reader; later reads still work, and the caller checks once at the end.
 */
#include "db/row_reader.h"

namespace db {
namespace {

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::kInteger:
      return "Integer";
    case ColumnType::kFloat:
      return "Real";
    case ColumnType::kText:
      return "Text";
    case ColumnType::kBlob:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// Later faults are ignored, so the message names the first bad column in reading order.
void RowReader::fail(int col) {
  if (!error_.empty()) return;
  error_ = std::string("Invalid column type ") + type_name(row_.column_type(col)) +
           " at index: " + std::to_string(col) + ", name: " + row_.column_name(col);
}

std::string RowReader::text(int col) {
  if (row_.column_type(col) != ColumnType::kText) {
    fail(col);
    return {};
  }
  return row_.column_text(col);
}

std::optional<std::string> RowReader::opt_text(int col) {
  // Only NULL means absent; any other wrong type is still recorded as a fault by text().
  if (row_.column_type(col) == ColumnType::kNull) return std::nullopt;
  return text(col);
}

std::int64_t RowReader::int64(int col) {
  if (row_.column_type(col) != ColumnType::kInteger) {
    fail(col);
    return 0;
  }
  return row_.column_int64(col);
}

std::optional<std::int64_t> RowReader::opt_int64(int col) {
  if (row_.column_type(col) == ColumnType::kNull) return std::nullopt;
  return int64(col);
}

double RowReader::real(int col) {
  auto v = real_or_none(col);
  if (!v) {
    fail(col);
    return 0.0;
  }
  return *v;
}

std::optional<double> RowReader::opt_real(int col) {
  if (row_.column_type(col) == ColumnType::kNull) return std::nullopt;
  return real(col);
}

// Integers are accepted because SQLite may hold a whole number such as 3 as an integer; it is
// returned as 3.0. NULL, text and blobs give none.
std::optional<double> RowReader::real_or_none(int col) const {
  const auto t = row_.column_type(col);
  if (t != ColumnType::kFloat && t != ColumnType::kInteger) return std::nullopt;
  return row_.column_double(col);
}

}  // namespace db
