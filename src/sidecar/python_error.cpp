/*
 * Reduces a failed child's standard error to one labelled message. The text is searched for
 * SQLite's lock messages first, in any letter case, and otherwise scanned line by line, a later
 * line outside the traceback's frames replacing or extending the one kept so far.
 */
#include "sidecar/python_error.h"
#include "common/plain_words.h"
#include "db/sqlite.h"

#include <vector>

#include "state/text_util.h"

namespace sidecar {
namespace {

// Expects a trimmed line: the indented File lines are matched from their first character.
bool is_frame_line(std::string_view line) {
  if (line.empty()) return true;
  if (line.starts_with("Traceback (most recent call last):")) return true;
  if (line.starts_with("File \"")) return true;
  // The markers under a traceback's source line.
  return line.find_first_not_of(" ^~") == std::string_view::npos;
}

}  // namespace

std::string format_clean_python_error(std::string_view label, std::string_view stderr_text) {
  std::string label_s(label);
  std::string trimmed = state::trim_ws(stderr_text);
  if (trimmed.empty()) return label_s + ": 子进程未返回错误详情";

  std::string lower = trimmed;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("database is locked") != std::string::npos ||
      lower.find("database table is locked") != std::string::npos)
    return label_s + ": " + std::string(db::kBusyWords);

  return label_s + ": " + python_error_detail(trimmed);
}

std::string python_error_detail(std::string_view stderr_text) {
  const std::string trimmed = state::trim_ws(stderr_text);
  std::string detail;
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // At the last line nl is npos, and npos + 1 wraps to 0, which would hand back the same text
    // and loop for ever.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = state::trim_ws(line);
    if (is_frame_line(t)) continue;
    // A worded failure's detail line stays with the words before it.
    if (!detail.empty() && common::is_plain_detail_line(t)) {
      detail += "\n" + t;
      continue;
    }
    // A traceback's source line, such as x = f(), is kept here too, until the exception line after
    // it takes its place.
    detail = std::move(t);
  }
  if (detail.empty()) detail = trimmed;
  return detail;
}

}  // namespace sidecar
