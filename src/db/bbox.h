// A text block's rectangle on its page image, as stored (fractions of the page or pixels).
#pragma once

#include <optional>

#include "common/json.h"
#include "db/row_reader.h"

namespace db {

struct BBox {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
};

// {"x1", "y1", "x2", "y2"}.
common::OJson to_json(const BBox& b);

// The box of the four columns from `first_col` (x1, y1, x2, y2): none when x1 is NULL, else a
// NULL among the other three reads as 0. A value that is not a number fails the row, except
// that with `lenient_tail` one among the last three also reads as 0.
std::optional<BBox> read_bbox(RowReader& row, const Statement& st, int first_col,
                              bool lenient_tail = false);

}  // namespace db
