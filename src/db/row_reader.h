// Reading the typed columns of one result row. The first column that cannot be read as asked
// is remembered with the database layer's wording ("Invalid column type Null at index: 3,
// name: doc_title"), so a caller reads every column and checks once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace db {

class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  // Text only (a NULL, a number or a blob fails).
  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  // Integers only.
  std::int64_t int64(int col);
  std::optional<std::int64_t> opt_int64(int col);
  // Reals and integers.
  double real(int col);
  std::optional<double> opt_real(int col);
  // The value when the column holds its kind, else none (nothing remembered).
  std::optional<double> real_or_none(int col) const;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The first fault as the error the caller answers (it has no kind of its own).
  common::Error failure() const { return common::Error{error_}; }

 private:
  void fail(int col);
  const Statement& row_;
  std::string error_;
};

}  // namespace db
