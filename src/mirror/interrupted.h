// Syncs that may still leave temporary files behind. A sync notes its project in the vault
// while it runs; a note found at the next start belongs to a sync that was killed, and the
// temporaries it left in the project's mirror and source folders are removed then, as the
// exports' are (exports/export_temps.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace mirror {

// Notes `case_id` for as long as the object lives. Never fails: a note that cannot be written
// only leaves the tidying to the next sync of the project.
class RunNote {
 public:
  RunNote(std::filesystem::path vault_root, std::string case_id);
  ~RunNote();
  RunNote(const RunNote&) = delete;
  RunNote& operator=(const RunNote&) = delete;

 private:
  std::filesystem::path vault_root_;
  std::string case_id_;
  bool noted_ = false;
};

// At start-up: for every noted project, removes the leftover temporaries of its mirror and
// source folders (each only when it can be reached without touching an unmounted volume),
// holding the project's lock, and forgets the project once both folders were tidied or are
// unset. Answers how many files were removed. Never fails.
std::size_t sweep_interrupted_syncs(const std::filesystem::path& db_path,
                                    const std::filesystem::path& vault_root);

}  // namespace mirror
