// Syncs that may still leave temporary files behind. A sync notes its project and the two
// folders it writes into while it runs (the mirror may not be bound to the project yet), a
// relocation of the source folder its new folder (not bound until the copy is done); a note
// found at the next start belongs to a sync that was killed, and the temporaries it left there
// are removed then, as the exports' are (exports/export_temps.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace mirror {

// Notes the run for as long as the object lives. Never fails: a note that cannot be written
// only leaves the tidying to the next sync of the project, which removes leftovers first.
class RunNote {
 public:
  RunNote(std::filesystem::path vault_root, std::string case_id,
          std::vector<std::filesystem::path> folders);
  ~RunNote();
  RunNote(const RunNote&) = delete;
  RunNote& operator=(const RunNote&) = delete;

 private:
  std::filesystem::path vault_root_;
  std::string line_;
};

// At start-up: for every noted run whose project has no folder operation running now (in any
// core on the vault), removes the leftover temporaries of its folders (each only when it can be
// reached without touching an unmounted volume), holding the project's lock, and forgets the run
// once every folder was tidied. Temporaries of a run that is still alive are never removed.
// Answers how many files were removed. Never fails.
std::size_t sweep_interrupted_syncs(const std::filesystem::path& vault_root);

}  // namespace mirror
