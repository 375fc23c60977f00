#include "common/output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/utf8.h"

namespace common {
namespace fs = std::filesystem;
namespace {

// Longer than any path the system can open (PATH_MAX is 4096 bytes).
constexpr std::size_t kMaxPathBytes = 4096;

// The system's own folders: what lies in them belongs to the system and its programs, never to
// an export, even when the user is root and could replace it. The root folder itself counts too
// (a file directly in "/"). Inside them, the places that hold the user's own files are let
// through: removable drives and the desktop's network shares under /run, and the home folders
// and the spare temporary folder some systems keep under /var.
constexpr std::string_view kSystemFolders[] = {
    "/bin", "/boot", "/dev", "/etc",  "/lib",  "/lib32", "/lib64", "/libx32",
    "/opt", "/proc", "/run", "/sbin", "/snap", "/sys",   "/usr",   "/var"};
constexpr std::string_view kUserPlacesInside[] = {"/run/media", "/run/user", "/var/home",
                                                  "/var/tmp"};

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

bool is_at_or_inside(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// What stands at a place that is not what was asked for: its name in the kind's fields and its
// Chinese word.
struct TargetWord {
  const char* target;
  const char* zh;
};
constexpr TargetWord kTargetWords[] = {
    {"directory", "文件夹"}, {"device", "设备"}, {"fifo", "管道 (FIFO)"},
    {"socket", "套接字"},    {"file", "文件"},   {"broken_link", "指向不存在位置的链接"},
    {"other", "特殊文件"},
};
const char* target_zh(const std::string& target) {
  for (const TargetWord& w : kTargetWords)
    if (target == w.target) return w.zh;
  return "特殊文件";
}
// What a non-regular file is, or nullptr for a regular file.
const char* non_file_target(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (!S_ISREG(mode)) return "other";
  return nullptr;
}

const char* protected_zh(const std::string& reason) {
  if (reason == "other_owner") return "其他用户的文件";
  if (reason == "read_only") return "只读文件";
  return "系统文件";
}

Error refusal(OutputPathError kind, ErrorFields fields = {}) {
  return output_path_error(kind, std::move(fields));
}
Error not_a_file(const std::string& path, const char* target) {
  return refusal(OutputPathError::kNotAFile, {{"path", path}, {"target", target}});
}
Error in_system(const std::string& path) {
  return refusal(OutputPathError::kSystemFolder, {{"path", path}});
}

// The folder a new file or folder would be made in: it must exist, and lie outside the system
// folders.
Status check_parent(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return refusal(OutputPathError::kNoFolder, {{"folder", parent.string()}});
  }
  if (in_system_folder(parent.string())) return in_system(path);
  return ok_status();
}

}  // namespace

Error output_path_error(OutputPathError kind, ErrorFields fields) {
  const std::string path = error_field(fields, "path");
  std::string text;
  switch (kind) {
    case OutputPathError::kMissing:
      text = "未指定保存位置";
      break;
    case OutputPathError::kNul:
      text = "路径中含有空字符 (NUL)";
      break;
    case OutputPathError::kTooLong:
      text = "路径过长";
      break;
    case OutputPathError::kNotUtf8:
      text = "路径不是有效的 UTF-8 文本";
      break;
    case OutputPathError::kRelative:
      text = "路径必须是绝对路径：" + path;
      break;
    case OutputPathError::kParentReference:
      text = "路径中不能含有上级目录 (..)：" + path;
      break;
    case OutputPathError::kNoFolder:
      text = "保存位置所在的文件夹不存在：" + error_field(fields, "folder");
      break;
    case OutputPathError::kNotAFile:
      text = std::string("保存位置是") + target_zh(error_field(fields, "target")) +
             "，不是普通文件，已拒绝写入：" + path;
      break;
    case OutputPathError::kProtectedFile:
      text = std::string("保存位置是受保护的") + protected_zh(error_field(fields, "reason")) +
             "，不会被替换：" + path;
      break;
    case OutputPathError::kSystemFolder:
      text = "不能保存到系统文件夹：" + path;
      break;
    case OutputPathError::kFolderExists:
      text = "输出文件夹已存在，请另选一个新文件夹名: " + path;
      break;
    case OutputPathError::kNotAFolder:
      text = std::string("目标位置是") + target_zh(error_field(fields, "target")) +
             "，不是文件夹：" + path;
      break;
    case OutputPathError::kNoSuchFolder:
      text = "不是已存在的文件夹：" + path;
      break;
  }
  return kinded_error(kind, std::move(text), std::move(fields));
}

std::string_view error_kind_name(OutputPathError kind) {
  switch (kind) {
    case OutputPathError::kMissing:
      return "output.missing";
    case OutputPathError::kNul:
      return "output.nul";
    case OutputPathError::kTooLong:
      return "output.too_long";
    case OutputPathError::kNotUtf8:
      return "output.not_utf8";
    case OutputPathError::kRelative:
      return "output.relative";
    case OutputPathError::kParentReference:
      return "output.parent_reference";
    case OutputPathError::kNoFolder:
      return "output.no_folder";
    case OutputPathError::kNotAFile:
      return "output.not_a_file";
    case OutputPathError::kProtectedFile:
      return "output.protected_file";
    case OutputPathError::kSystemFolder:
      return "output.system_folder";
    case OutputPathError::kFolderExists:
      return "output.folder_exists";
    case OutputPathError::kNotAFolder:
      return "output.not_a_folder";
    case OutputPathError::kNoSuchFolder:
      return "output.no_such_folder";
  }
  return "";
}

bool in_system_folder(std::string_view path) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::path(path), ec);
  if (ec) canon = fs::path(path).lexically_normal();
  std::string s = canon.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s == "/") return true;
  for (std::string_view place : kUserPlacesInside)
    if (is_at_or_inside(s, place)) return false;
  for (std::string_view folder : kSystemFolders)
    if (is_at_or_inside(s, folder)) return true;
  return false;
}

Result<std::string> checked_output_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return refusal(OutputPathError::kNul);
  }
  if (utf8::is_blank(path)) return refusal(OutputPathError::kMissing);
  const std::string given(path);
  if (given.size() > kMaxPathBytes) return refusal(OutputPathError::kTooLong);
  if (!utf8::is_valid(given)) return refusal(OutputPathError::kNotUtf8);
  if (given.front() != '/') return refusal(OutputPathError::kRelative, {{"path", given}});
  if (has_parent_reference(given)) {
    return refusal(OutputPathError::kParentReference, {{"path", given}});
  }
  return given;
}

Result<std::string> checked_output_file(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  const std::string& p = *checked;
  // A name ending in "/" names a folder, whatever stands there.
  if (p.back() == '/') return not_a_file(p, "directory");
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      if (auto parent = check_parent(p); !parent) return parent.failure();
    }
    return checked;  // new, or not readable now: the writer meets it and says why
  }
  const bool link = S_ISLNK(st.st_mode);
  if (link && ::stat(p.c_str(), &st) != 0) return not_a_file(p, "broken_link");
  if (const char* target = non_file_target(st.st_mode)) return not_a_file(p, target);
  const auto protected_file = [&](const char* reason) {
    return refusal(OutputPathError::kProtectedFile, {{"path", p}, {"reason", reason}});
  };
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::path(p), ec);
  if (ec) real = fs::path(p);
  if (in_system_folder(real.parent_path().string())) return protected_file("system_folder");
  if (st.st_uid != ::geteuid()) return protected_file("other_owner");
  if ((st.st_mode & S_IWUSR) == 0) return protected_file("read_only");
  // A link to a file of the user's: the file it leads to is written, and the link stays (a
  // write by rename onto the link's own name would put a plain file in its place and leave the
  // linked file stale).
  if (link) {
    std::error_code resolved;
    fs::path target = fs::canonical(fs::path(p), resolved);
    if (resolved) return not_a_file(p, "broken_link");
    return target.string();
  }
  return checked;
}

namespace {

// None or blank (without a NUL) gives none; anything else must pass `check`.
Result<std::optional<std::string>> checked_optional(
    const std::optional<std::string>& path, Result<std::string> (*check)(std::string_view)) {
  if (!path) return std::optional<std::string>();
  if (path->find('\0') == std::string::npos && utf8::is_blank(*path)) {
    return std::optional<std::string>();
  }
  auto checked = check(*path);
  if (!checked) return checked.failure();
  return std::optional<std::string>(std::move(*checked));
}

}  // namespace

Result<std::optional<std::string>> checked_optional_output_file(
    const std::optional<std::string>& path) {
  return checked_optional(path, &checked_output_file);
}

Result<std::optional<std::string>> checked_optional_output_path(
    const std::optional<std::string>& path) {
  return checked_optional(path, &checked_output_path);
}

Result<std::string> checked_new_output_folder(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  std::string p = *checked;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) {
    return refusal(OutputPathError::kFolderExists, {{"path", p}});
  }
  if (auto parent = check_parent(p); !parent) return parent.failure();
  return checked;
}

Result<std::string> checked_output_folder(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  const std::string& p = *checked;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      const char* target = non_file_target(st.st_mode);
      return refusal(OutputPathError::kNotAFolder,
                     {{"path", p}, {"target", target ? target : "file"}});
    }
    if (in_system_folder(p)) return in_system(p);
    return checked;
  }
  struct stat link {};
  if (::lstat(p.c_str(), &link) == 0) return not_a_file(p, "broken_link");
  // A new folder: where it would be made (directly in "/" counts as a system folder).
  std::string parent = fs::path(p).parent_path().string();
  if (p.back() == '/') parent = fs::path(p.substr(0, p.size() - 1)).parent_path().string();
  if (in_system_folder(parent)) return in_system(p);
  return checked;
}

Result<std::string> checked_existing_folder(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  std::error_code ec;
  if (!fs::is_directory(*checked, ec)) {
    return refusal(OutputPathError::kNoSuchFolder, {{"path", *checked}});
  }
  return checked;
}

}  // namespace common
