#include "mirror/interrupted.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "common/json.h"
#include "common/json_parse.h"
#include "files/folder_safety.h"
#include "mirror/engine.h"
#include "mirror/project_lock.h"
#include "platform/file_lock.h"

namespace mirror {
namespace {

namespace fs = std::filesystem;

// One JSON object a line, {"case_id", "folders"}, for every run that has not ended.
fs::path notes_file(const fs::path& vault_root) { return vault_root / "out" / "mirror_syncs.txt"; }

// The notes are changed by every core on the vault: under the threads' mutex, then a lock file.
struct NotesLock {
  explicit NotesLock(const fs::path& vault_root)
      : threads(mutex()),
        file(platform::lock_file(vault_root / "out" / "locks" / "mirror_syncs.lock",
                                 {.wait = true, .make_folder = true})) {}
  static std::mutex& mutex() {
    static std::mutex mu;
    return mu;
  }
  std::lock_guard<std::mutex> threads;
  std::optional<platform::FileLock> file;
};

std::vector<std::string> read_notes(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void write_notes(const fs::path& file, const std::vector<std::string>& lines) {
  std::error_code ec;
  if (lines.empty()) {
    fs::remove(file, ec);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

// Removes one copy of each of `lines`.
void forget(const fs::path& vault_root, const std::vector<std::string>& lines) {
  NotesLock lock(vault_root);
  std::vector<std::string> notes = read_notes(notes_file(vault_root));
  for (const std::string& line : lines) {
    for (auto it = notes.begin(); it != notes.end(); ++it) {
      if (*it == line) {
        notes.erase(it);
        break;
      }
    }
  }
  write_notes(notes_file(vault_root), notes);
}

}  // namespace

RunNote::RunNote(fs::path vault_root, std::string case_id, std::vector<fs::path> folders)
    : vault_root_(std::move(vault_root)) {
  try {
    common::Json note = {{"case_id", std::move(case_id)}, {"folders", common::Json::array()}};
    for (const fs::path& f : folders) note["folders"].push_back(f.string());
    // Replacement of text that is not UTF-8 never loses the line: the folders are the ones the
    // sync opened, whose names a walk later matches byte for byte only when they are UTF-8.
    line_ = note.dump(-1, ' ', false, common::Json::error_handler_t::replace);
    NotesLock lock(vault_root_);
    std::vector<std::string> notes = read_notes(notes_file(vault_root_));
    notes.push_back(line_);
    write_notes(notes_file(vault_root_), notes);
  } catch (...) {
    line_.clear();
  }
}

RunNote::~RunNote() {
  if (line_.empty()) return;
  try {
    forget(vault_root_, {line_});
  } catch (...) {
  }
}

std::size_t sweep_interrupted_syncs(const fs::path& vault_root) {
  std::size_t removed = 0;
  try {
    std::vector<std::string> noted;
    {
      NotesLock lock(vault_root);
      noted = read_notes(notes_file(vault_root));
    }
    std::vector<std::string> tidied;
    for (const std::string& line : noted) {
      const common::Json note = common::try_parse_json(line);
      const common::Json* id =
          note.is_object() && note.contains("case_id") ? &note["case_id"] : nullptr;
      const common::Json* folders =
          note.is_object() && note.contains("folders") ? &note["folders"] : nullptr;
      if (id == nullptr || !id->is_string() || folders == nullptr || !folders->is_array()) {
        tidied.push_back(line);  // unreadable: nothing to act on
        continue;
      }
      // A sync of the project running now, in this core or another, is left alone: its note may be
      // this one, and it removes what it leaves itself. (Its temporaries are safe in any case: a
      // live run's are never removed.)
      auto lock = ProjectLock::try_lock(vault_root, id->get<std::string>());
      if (!lock) continue;
      bool all = true;
      for (const common::Json& f : *folders) {
        if (!f.is_string()) continue;
        const fs::path folder = f.get<std::string>();
        if (!folder.is_absolute()) continue;
        if (!files::is_dir_safely_online(folder)) {
          all = false;
          continue;
        }
        removed += remove_interrupted_run_leftovers(folder);
      }
      if (all) tidied.push_back(line);
    }
    forget(vault_root, tidied);
  } catch (...) {
  }
  return removed;
}

}  // namespace mirror
