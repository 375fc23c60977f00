#include "exports/export_temps.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace exports {
namespace {

constexpr std::string_view kPrefix = ".vt-export-";
constexpr std::string_view kSuffix = ".part";

// The list of folders exports were started in, one absolute path a line.
fs::path noted_folders_file(const fs::path& vault_root) {
  return vault_root / "out" / "export_folders.txt";
}

std::mutex& notes_mutex() {
  static std::mutex mu;
  return mu;
}

// The list is read, changed and written under its lock file beside it, which every core on the
// vault takes (and this process's own threads, through the mutex, since a lock file taken twice
// in one process conflicts with itself). Nothing when the lock cannot be taken: the list is only
// tidying, and is then changed as before.
std::optional<platform::FileLock> lock_noted_folders(const fs::path& vault_root) {
  return platform::lock_file(vault_root / "out" / "export_folders.txt.lock",
                             {.wait = true, .make_folder = true});
}

bool is_export_temporary(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() &&
         name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

std::size_t remove_stale_export_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_export_temporary(name)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    // A temporary no running export holds locked; removed under its lock, so none takes it up.
    if (platform::remove_mark_if_gone(it->path())) ++removed;
  }
  return removed;
}

void prepare_export_folder(const fs::path& vault_root, const std::string& output_path) {
  try {
    const fs::path folder = fs::path(output_path).parent_path();
    if (folder.empty() || !folder.is_absolute()) return;
    remove_stale_export_temporaries(folder);
    std::lock_guard lock(notes_mutex());
    const auto file_lock = lock_noted_folders(vault_root);
    const fs::path notes = noted_folders_file(vault_root);
    std::set<std::string> known;
    {
      std::ifstream in(notes);
      for (std::string line; std::getline(in, line);) known.insert(line);
    }
    if (known.count(folder.string()) != 0) return;
    std::error_code ec;
    fs::create_directories(notes.parent_path(), ec);
    std::ofstream(notes, std::ios::app) << folder.string() << '\n';
  } catch (...) {
    // Only tidying: an export never fails for it.
  }
}

std::size_t sweep_noted_export_folders(const fs::path& vault_root) {
  std::size_t removed = 0;
  try {
    std::lock_guard lock(notes_mutex());
    const fs::path notes = noted_folders_file(vault_root);
    std::error_code exists_ec;
    if (!fs::exists(notes, exists_ec)) return 0;  // nothing noted: no lock file made for nothing
    const auto file_lock = lock_noted_folders(vault_root);
    std::set<std::string> folders;
    {
      std::ifstream in(notes);
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.front() == '/') folders.insert(line);
    }
    // A folder where an export is writing now stays noted.
    std::string kept;
    for (const std::string& f : folders) {
      removed += remove_stale_export_temporaries(f);
      std::error_code ec;
      for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (is_export_temporary(it->path().filename().string()) && it->is_regular_file(kind) &&
            !it->is_symlink(kind)) {
          kept += f + '\n';
          break;
        }
      }
    }
    std::error_code ec;
    if (kept.empty()) {
      fs::remove(notes, ec);
    } else {
      std::ofstream(notes, std::ios::trunc) << kept;
    }
  } catch (...) {
  }
  return removed;
}

}  // namespace exports
