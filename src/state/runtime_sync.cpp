/*
 * Locates the runtime files shipped beside the executable and installs them under the vault root.
 * find_resource_dir picks the source; sync_runtime compares its stamp with the installed one and,
 * unless they agree and the required files exist, replaces the core and engines directories
 * through copy_dir_recursive.
 */
#include "state/runtime_sync.h"
#include "common/text.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "state/text_util.h"

namespace fs = std::filesystem;

namespace state {
namespace {

// A file that is absent or cannot be read gives an empty text, so sync_runtime treats it like a
// blank stamp.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return in.bad() ? std::string() : ss.str();
}

}  // namespace

// Checks for existence only, and returns the first absent path relative to runtime_dir.
std::optional<fs::path> missing_runtime_file(const fs::path& runtime_dir) {
  const fs::path scripts = fs::path("engines") / "vlm-scan-transcription" / "scripts";
  for (const fs::path& rel : {fs::path("core") / "schema.sql", fs::path("core") / "zip_extract.py",
                              scripts / "runner.py", scripts / "local_ocr.py"})
    if (!common::path_exists(runtime_dir / rel)) return rel;
  return std::nullopt;
}

std::optional<fs::path> find_resource_dir(const std::optional<fs::path>& executable) {
  if (!executable) return std::nullopt;
  const fs::path dir = executable->parent_path();
  std::vector<fs::path> candidates;
  // The first candidate fits a macOS bundle: Contents/MacOS/app leads to
  // Contents/Resources/runtime. The comparison excludes the root directory, which is its own
  // parent.
  if (dir.has_parent_path() && dir.parent_path() != dir)
    candidates.push_back(dir.parent_path() / "Resources" / "runtime");
  candidates.push_back(dir / "resources" / "runtime");
  candidates.push_back(dir / "runtime");
  for (const auto& c : candidates)
    if (common::path_exists(c / "core" / "schema.sql")) return c;
  return std::nullopt;
}

void sync_runtime(const fs::path& resource_dir, const fs::path& vault_root) {
  const std::string shipped = read_text(resource_dir / "runtime_stamp.txt");
  const std::string installed = read_text(vault_root / ".runtime_stamp");
  const std::string shipped_trimmed = trim_ws(shipped);
  // Trimmed stamps are compared, so a trailing newline does not force a copy. A blank shipped
  // stamp never matches, so that source is copied on each call.
  if (!shipped_trimmed.empty() && shipped_trimmed == trim_ws(installed) &&
      !missing_runtime_file(vault_root))
    return;

  for (const char* part : {"core", "engines"}) {
    // Skipped before the removal, so a part the source lacks leaves the installed one in place.
    if (!common::path_exists(resource_dir / part)) continue;
    std::error_code ec;
    // Copying over the old tree would keep files that the new one no longer has. Local changes
    // under these two directories are lost as well.
    fs::remove_all(vault_root / part, ec);
    (void)copy_dir_recursive(resource_dir / part, vault_root / part);
  }
  if (!shipped_trimmed.empty()) {
    std::ofstream out(vault_root / ".runtime_stamp", std::ios::binary | std::ios::trunc);
    out << shipped;
  }
}

common::Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return common::Error{"创建目录失败 " + target.string() + ": " + ec.message()};
  fs::directory_iterator it(source, ec);
  if (ec) return common::Error{"读取目录失败 " + source.string() + ": " + ec.message()};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return common::Error{ec.message()};
    const fs::path from = it->path();
    const std::string name = from.filename().string();
    if (name == ".DS_Store" || name == "__pycache__") continue;
    // Does not follow links, so a symbolic link in the source is neither a regular file nor a
    // directory here and is left out.
    const fs::file_status st = fs::symlink_status(from, ec);
    if (ec) return common::Error{ec.message()};
    const fs::path to = target / from.filename();
    if (fs::is_regular_file(st)) {
      // Never write through a link that may sit where the copy goes.
      if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return common::Error{"复制文件失败 " + from.string() + ": " + ec.message()};
      fs::permissions(to, st.permissions(), fs::perm_options::replace, ec);
    } else if (fs::is_directory(st)) {
      if (auto r = copy_dir_recursive(from, to); !r) return r;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished
  // and ec alone shows the error.
  if (ec) return common::Error{ec.message()};
  return common::ok_status();
}

}  // namespace state
