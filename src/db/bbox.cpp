/*
 * Writes a rectangle as JSON and reads one from four adjacent columns, the first of which decides
 * whether there is a box.
 */
#include "db/bbox.h"

namespace db {

common::OJson to_json(const BBox& b) {
  common::OJson j = common::OJson::object();
  j["x1"] = b.x1;
  j["y1"] = b.y1;
  j["x2"] = b.x2;
  j["y2"] = b.y2;
  return j;
}

std::optional<BBox> read_bbox(RowReader& row, const Statement& st, int first_col,
                              bool lenient_tail) {
  if (st.column_is_null(first_col)) return std::nullopt;
  BBox b;
  b.x1 = row.real(first_col);
  // Columns 10, NULL, 30, 40 give (10, 0, 30, 40); x1 above is read strictly even with
  // `lenient_tail`.
  auto tail = [&](int col) {
    if (st.column_is_null(col)) return 0.0;
    if (lenient_tail) return row.real_or_none(col).value_or(0.0);
    return row.real(col);
  };
  b.y1 = tail(first_col + 1);
  b.x2 = tail(first_col + 2);
  b.y2 = tail(first_col + 3);
  return b;
}

}  // namespace db
