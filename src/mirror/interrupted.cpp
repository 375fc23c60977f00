#include "mirror/interrupted.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/sqlite.h"
#include "files/folder_safety.h"
#include "mirror/engine.h"
#include "mirror/project_lock.h"
#include "state/text_util.h"

namespace mirror {
namespace {

namespace fs = std::filesystem;

// One project id a line, once for every sync of it that has not ended.
fs::path notes_file(const fs::path& vault_root) { return vault_root / "out" / "mirror_syncs.txt"; }

std::mutex& notes_mutex() {
  static std::mutex mu;
  return mu;
}

std::vector<std::string> read_notes(const fs::path& file) {
  std::vector<std::string> ids;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

void write_notes(const fs::path& file, const std::vector<std::string>& ids) {
  std::error_code ec;
  if (ids.empty()) {
    fs::remove(file, ec);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& id : ids) out << id << '\n';
}

// Removes one note of each of `ids`.
void forget(const fs::path& vault_root, const std::vector<std::string>& ids) {
  std::lock_guard lock(notes_mutex());
  std::vector<std::string> notes = read_notes(notes_file(vault_root));
  for (const std::string& id : ids) {
    for (auto it = notes.begin(); it != notes.end(); ++it) {
      if (*it == id) {
        notes.erase(it);
        break;
      }
    }
  }
  write_notes(notes_file(vault_root), notes);
}

// The project's source and mirror folders as stored, trimmed; nothing when it cannot be read.
std::optional<std::vector<std::string>> project_folders(const fs::path& db_path,
                                                        const std::string& case_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return std::nullopt;
  auto st = conn->prepare("SELECT source_dir, local_mirror_dir FROM cases WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, case_id);
  auto row = st->step_row();
  if (!row) {
    // A project deleted since has nothing left to tidy.
    if (row.error() == db::kNoRowsText) return std::vector<std::string>();
    return std::nullopt;
  }
  std::vector<std::string> folders;
  for (int col = 0; col < 2; ++col)
    if (auto f = state::trimmed_or_none(st->column_opt_text(col))) folders.push_back(*f);
  return folders;
}

}  // namespace

RunNote::RunNote(fs::path vault_root, std::string case_id)
    : vault_root_(std::move(vault_root)), case_id_(std::move(case_id)) {
  if (case_id_.empty() || case_id_.find_first_of("\r\n") != std::string::npos) return;
  try {
    std::lock_guard lock(notes_mutex());
    std::vector<std::string> notes = read_notes(notes_file(vault_root_));
    notes.push_back(case_id_);
    write_notes(notes_file(vault_root_), notes);
    noted_ = true;
  } catch (...) {
  }
}

RunNote::~RunNote() {
  if (!noted_) return;
  try {
    forget(vault_root_, {case_id_});
  } catch (...) {
  }
}

std::size_t sweep_interrupted_syncs(const fs::path& db_path, const fs::path& vault_root) {
  std::size_t removed = 0;
  try {
    std::vector<std::string> noted;
    {
      std::lock_guard lock(notes_mutex());
      noted = read_notes(notes_file(vault_root));
    }
    std::vector<std::string> tidied;
    for (const std::string& id : noted) {
      // Never beside a sync of the same project, whose temporaries are in use.
      ProjectLock lock(id);
      auto folders = project_folders(db_path, id);
      if (!folders) continue;
      bool all = true;
      for (const std::string& folder : *folders) {
        if (!files::is_dir_safely_online(folder)) {
          all = false;
          continue;
        }
        removed += remove_interrupted_run_leftovers(files::canonical_or_same(folder));
      }
      if (all) tidied.push_back(id);
    }
    forget(vault_root, tidied);
  } catch (...) {
  }
  return removed;
}

}  // namespace mirror
