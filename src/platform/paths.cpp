/*
 * Finds per-user folders from the environment, the disk and /proc. home_dir is the base for the
 * others except executable_path, and reads its variables through env_text, so a value that is not
 * valid UTF-8 counts as unset. Nothing is cached: a changed environment shows at the next call.
 */
#include "platform/paths.h"

#include "common/utf8.h"
#include "platform/mounts.h"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {
namespace {


}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!common::utf8::is_valid(s)) return std::nullopt;
  return s;
}

std::filesystem::path home_dir() {
  if (auto h = env_text("HOME")) return std::filesystem::path(*h);
  if (auto h = env_text("USERPROFILE")) return std::filesystem::path(*h);
  return std::filesystem::path(".");
}

std::string expand_home(std::string_view text) {
  if (text == "~") return home_dir().string();
  // The "/" is dropped with the "~", since joining an absolute path would discard the home folder.
  if (text.substr(0, 2) == "~/") return (home_dir() / std::string(text.substr(2))).string();
  return std::string(text);
}

std::optional<std::filesystem::path> documents_folder() {
  const std::filesystem::path home = home_dir();
  const std::vector<std::filesystem::path> dirs = xdg_user_dirs(home);
  // With an error code, a folder that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  // The third of the user folders is the documents folder.
  if (dirs.size() > 2 && std::filesystem::is_directory(dirs[2], ec)) return dirs[2];
  // Reached when user-dirs.dirs names a folder that is not there, for instance "$HOME/Papers".
  if (std::filesystem::is_directory(home / "Documents", ec)) return home / "Documents";
  return std::nullopt;
}

std::filesystem::path documents_dir() { return documents_folder().value_or(home_dir()); }

std::filesystem::path app_data_dir(std::string_view product) {
  // The XDG rules: an unset, empty or relative XDG_DATA_HOME means the default.
  if (auto x = env_text("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/')
    return std::filesystem::path(*x) / std::string(product);
  return home_dir() / ".local" / "share" / std::string(product);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace platform
