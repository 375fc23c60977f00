#include "common/output_path.h"

#include <filesystem>
#include <system_error>

#include "common/utf8.h"

namespace common {
namespace {

// Longer than any path the system can open (PATH_MAX is 4096 bytes).
constexpr std::size_t kMaxPathBytes = 4096;

// A ".." component: where it leads depends on links met on the way, so the place that was
// checked would not be the place written to.
bool has_parent_reference(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<std::string> checked_output_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Error{"路径中含有空字符 (NUL)"};
  }
  const std::string trimmed(utf8::trim(path));
  if (trimmed.empty()) return Error{"未指定保存位置"};
  if (trimmed.size() > kMaxPathBytes) return Error{"路径过长"};
  if (!utf8::is_valid(trimmed)) return Error{"路径不是有效的 UTF-8 文本"};
  if (trimmed.front() != '/') return Error{"路径必须是绝对路径：" + trimmed};
  if (has_parent_reference(trimmed)) return Error{"路径中不能含有上级目录 (..)：" + trimmed};
  return trimmed;
}

Result<std::optional<std::string>> checked_optional_output_path(
    const std::optional<std::string>& path) {
  if (!path) return std::optional<std::string>();
  if (path->find('\0') == std::string::npos && utf8::is_blank(*path)) {
    return std::optional<std::string>();
  }
  auto checked = checked_output_path(*path);
  if (!checked) return Error{checked.error()};
  return std::optional<std::string>(std::move(*checked));
}

Result<std::string> checked_existing_folder(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  std::error_code ec;
  if (!std::filesystem::is_directory(*checked, ec)) {
    return Error{"不是已存在的文件夹：" + *checked};
  }
  return checked;
}

}  // namespace common
