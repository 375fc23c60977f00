// The one lock of an update for this user, and the start-up sweep of what a killed swap left.
//
// A run of the update holds the lock from its start (download, unpack, checks) until the
// application exits to be replaced; the swap script takes it over and holds it until its last
// step. A swap killed at any step leaves the install whole (the script exchanges the two folders
// in one step) but can leave the copy beside it (".ota_new": a partial copy, or the whole old
// version after the exchange), a folder an older swap moved aside (".ota_bak") and the unpacked
// package and the download in the updates folder. The sweep removes those at start-up, as the
// export and mirror sweeps remove a killed export's or sync's temporaries, and only while it can
// take the lock: never beside an update or a swap that is still under way.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace updater {

// The lock file in the updates folder.
std::filesystem::path update_lock_path(const std::filesystem::path& updates_dir);

// An exclusive hold on the lock file (flock), released when dropped. The descriptor is never
// handed to a child.
class UpdateLock {
 public:
  // The lock, or none when another holder has it (or the file cannot be opened).
  static std::optional<UpdateLock> try_take(const std::filesystem::path& updates_dir);
  UpdateLock(UpdateLock&& other) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;
  ~UpdateLock();
  void release();

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct SweepReport {
  bool skipped = false;      // an update or a swap holds the lock: nothing was looked at
  std::size_t removed = 0;   // leftovers removed
  bool put_back = false;     // an install moved aside was put back where it was missing
};

// Removes the swap's leftovers beside `target` (the installed application folder) and in
// `updates_dir`, under the lock. The outcome note of a failed swap, the script and the lock file
// stay.
SweepReport sweep_swap_leftovers(const std::filesystem::path& target,
                                 const std::filesystem::path& updates_dir);

}  // namespace updater
