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

Error refusal(OutputPathError kind, std::string text, ErrorFields fields = {}) {
  return kinded_error(kind, std::move(text), std::move(fields));
}

// What stands at a place that is not a regular file, in the words of the texts and the kind.
struct TargetWord {
  const char* target;
  const char* zh;
};
std::optional<TargetWord> non_file_word(mode_t mode) {
  if (S_ISDIR(mode)) return TargetWord{"directory", "文件夹"};
  if (S_ISCHR(mode) || S_ISBLK(mode)) return TargetWord{"device", "设备"};
  if (S_ISFIFO(mode)) return TargetWord{"fifo", "管道 (FIFO)"};
  if (S_ISSOCK(mode)) return TargetWord{"socket", "套接字"};
  if (!S_ISREG(mode)) return TargetWord{"other", "特殊文件"};
  return std::nullopt;
}

Error not_a_file(const std::string& path, const TargetWord& w) {
  return refusal(OutputPathError::kNotAFile,
                 std::string("保存位置是") + w.zh + "，不是普通文件，已拒绝写入：" + path,
                 {{"path", path}, {"target", w.target}});
}

Error broken_link(const std::string& path) {
  return refusal(OutputPathError::kNotAFile, "保存位置是指向不存在位置的链接，已拒绝写入：" + path,
                 {{"path", path}, {"target", "broken_link"}});
}

Error in_system(const std::string& path) {
  return refusal(OutputPathError::kSystemFolder, "不能保存到系统文件夹：" + path, {{"path", path}});
}

// The folder a new file or folder would be made in: it must exist, and lie outside the system
// folders.
Status check_parent(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return refusal(OutputPathError::kNoFolder, "保存位置所在的文件夹不存在：" + parent.string(),
                   {{"folder", parent.string()}});
  }
  if (in_system_folder(parent.string())) return in_system(path);
  return ok_status();
}

}  // namespace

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
    return refusal(OutputPathError::kNul, "路径中含有空字符 (NUL)");
  }
  if (utf8::is_blank(path)) return refusal(OutputPathError::kMissing, "未指定保存位置");
  const std::string given(path);
  if (given.size() > kMaxPathBytes) return refusal(OutputPathError::kTooLong, "路径过长");
  if (!utf8::is_valid(given)) {
    return refusal(OutputPathError::kNotUtf8, "路径不是有效的 UTF-8 文本");
  }
  if (given.front() != '/') {
    return refusal(OutputPathError::kRelative, "路径必须是绝对路径：" + given, {{"path", given}});
  }
  if (has_parent_reference(given)) {
    return refusal(OutputPathError::kParentReference, "路径中不能含有上级目录 (..)：" + given,
                   {{"path", given}});
  }
  return given;
}

Result<std::string> checked_output_file(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  const std::string& p = *checked;
  // A name ending in "/" names a folder, whatever stands there.
  if (p.back() == '/') return not_a_file(p, {"directory", "文件夹"});
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      if (auto parent = check_parent(p); !parent) return parent.failure();
    }
    return checked;  // new, or not readable now: the writer meets it and says why
  }
  if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0) return broken_link(p);
  if (auto word = non_file_word(st.st_mode)) return not_a_file(p, *word);
  const auto protected_file = [&](const char* reason) {
    return refusal(OutputPathError::kProtectedFile, "保存位置是受保护的文件，不会被替换：" + p,
                   {{"path", p}, {"reason", reason}});
  };
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::path(p), ec);
  if (ec) real = fs::path(p);
  if (in_system_folder(real.parent_path().string())) return protected_file("system_folder");
  if (st.st_uid != ::geteuid()) return protected_file("other_owner");
  if ((st.st_mode & S_IWUSR) == 0) return protected_file("read_only");
  return checked;
}

Result<std::optional<std::string>> checked_optional_output_file(
    const std::optional<std::string>& path) {
  if (!path) return std::optional<std::string>();
  if (path->find('\0') == std::string::npos && utf8::is_blank(*path)) {
    return std::optional<std::string>();
  }
  auto checked = checked_output_file(*path);
  if (!checked) return checked.failure();
  return std::optional<std::string>(std::move(*checked));
}

Result<std::optional<std::string>> checked_optional_output_path(
    const std::optional<std::string>& path) {
  if (!path) return std::optional<std::string>();
  if (path->find('\0') == std::string::npos && utf8::is_blank(*path)) {
    return std::optional<std::string>();
  }
  auto checked = checked_output_path(*path);
  if (!checked) return checked.failure();
  return std::optional<std::string>(std::move(*checked));
}

Result<std::string> checked_new_output_folder(std::string_view path) {
  auto checked = checked_output_path(path);
  if (!checked) return checked;
  std::string p = *checked;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) {
    return refusal(OutputPathError::kFolderExists, "输出文件夹已存在，请另选一个新文件夹名: " + p,
                   {{"path", p}});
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
      const TargetWord w = non_file_word(st.st_mode).value_or(TargetWord{"file", "文件"});
      return refusal(OutputPathError::kNotAFolder,
                     std::string("目标位置是") + w.zh + "，不是文件夹：" + p,
                     {{"path", p}, {"target", w.target}});
    }
    if (in_system_folder(p)) return in_system(p);
    return checked;
  }
  struct stat link {};
  if (::lstat(p.c_str(), &link) == 0) return broken_link(p);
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
    return Error{"不是已存在的文件夹：" + *checked};
  }
  return checked;
}

}  // namespace common
