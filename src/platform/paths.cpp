#include "platform/paths.h"

#include "common/utf8.h"

#include <cstdlib>
#include <system_error>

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
