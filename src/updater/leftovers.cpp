#include "updater/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "updater/install.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

bool remove_entry(const fs::path& p) {
  std::error_code ec;
  return fs::remove_all(p, ec) > 0 && !ec;
}

// The names a run of the update and its swap leave in the updates folder: the unpacked package
// ("unpack_<version>", older runs "mnt_<version>"), the download and its partial file, and the
// swap script itself (written for each install; the lock shows whether one still runs).
bool is_update_leftover(const std::string& name) {
  if (name == "apply_ota.sh") return true;
  if (name.rfind("unpack_", 0) == 0 || name.rfind("mnt_", 0) == 0) return true;
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
  return name.rfind("Vantrel_", 0) == 0 && name.size() > 7 &&
         name.compare(name.size() - 7, 7, ".tar.gz") == 0;
}

}  // namespace

fs::path update_lock_path(const fs::path& updates_dir) { return updates_dir / "swap.lock"; }

std::optional<UpdateLock> UpdateLock::try_take(const fs::path& updates_dir) {
  const int fd = ::open(update_lock_path(updates_dir).c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return UpdateLock(fd);
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}

SweepReport sweep_swap_leftovers(const fs::path& target, const fs::path& updates_dir) {
  SweepReport report;
  std::error_code ec;
  // Without the updates folder no swap can be running: its script lives there.
  const bool has_updates = fs::is_directory(updates_dir, ec);
  std::optional<UpdateLock> lock =
      has_updates ? UpdateLock::try_take(updates_dir) : std::optional<UpdateLock>();
  if (has_updates) {
    if (!lock) {
      report.skipped = true;
      return report;
    }
    for (const auto& entry : fs::directory_iterator(updates_dir, ec)) {
      if (is_update_leftover(entry.path().filename().string()) && remove_entry(entry.path()))
        ++report.removed;
    }
  }
  // Beside the install only where it is one of ours (or missing), never beside another folder.
  if (target.empty() || target_refusal(target)) return report;
  const fs::path stage(target.string() + ".ota_new");
  const fs::path backup(target.string() + ".ota_bak");
  if (fs::exists(fs::symlink_status(stage, ec)) && remove_entry(stage)) ++report.removed;
  if (fs::exists(fs::symlink_status(backup, ec))) {
    if (!fs::exists(fs::symlink_status(target, ec)) && has_package_record(backup)) {
      fs::rename(backup, target, ec);
      report.put_back = !ec;
    } else if (remove_entry(backup)) {
      ++report.removed;
    }
  }
  return report;
}

}  // namespace updater
