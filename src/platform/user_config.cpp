/*
 * Resolves the configuration folder and bare program names from environment variables. A relative
 * or empty XDG_CONFIG_HOME falls back to the home folder, and an unset PATH finds nothing.
 */
#include "platform/user_config.h"

#include <unistd.h>

#include <system_error>

#include "platform/paths.h"

namespace platform {

std::filesystem::path config_home(const std::filesystem::path& home) {
  if (auto x = env_text("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/')
    return std::filesystem::path(*x);
  return home / ".config";
}

std::optional<std::filesystem::path> find_on_search_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  auto path = env_text("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  // For "/a::/b" (6 characters) the pieces start at 0, 3 and 4; the last one ends at 6, start
  // becomes 7 and the loop ends. Moving start before the empty-piece check keeps the skip from
  // looping forever.
  while (start <= path->size()) {
    auto end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // the current folder is never searched
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      auto abs = std::filesystem::absolute(candidate, ec);
      return ec ? candidate : abs.lexically_normal();
    }
  }
  return std::nullopt;
}

}  // namespace platform
