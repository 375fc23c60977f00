/*
 * Escapes LIKE wildcards in a single pass: "5%_a" becomes "5\%\_a".
 */
#include "db/like.h"

namespace db {

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace db
