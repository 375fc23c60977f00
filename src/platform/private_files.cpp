/*
 * Creates folders and files that only their owner can use, and repairs the modes of an existing
 * vault. Creation sets the mode in the system call itself, leaving no moment with wider access.
 * Mending is best effort and reports nothing.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Narrows the mode of what this user owns, never following a link.
void narrow(const fs::path& p, mode_t want, bool folder) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
  // Compares all permission bits, including set-id and sticky; any difference, even a stricter
  // mode, is replaced by want.
  if ((st.st_mode & 07777) == want) return;
  (void)::chmod(p.c_str(), want);
}

}  // namespace

std::error_code make_private_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Parents come first: with /a present, /a/b/c is collected as c, b and created as b, c. EEXIST
  // is accepted because another process may have made the folder meanwhile.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::error_code(errno, std::generic_category());
    }
  }
  if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// O_EXCL leaves an existing file untouched; failure is silent.
void create_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

void mend_private_vault(const fs::path& vault_root, const fs::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    narrow(fs::path(db_path.native() + suffix), 0600, /*folder=*/false);
  }
  std::error_code ec;
  fs::path root = fs::weakly_canonical(vault_root, ec);
  if (ec || root.empty()) return;
  // A trailing slash leaves an empty last component that would never match the folder's.
  if (!root.has_filename()) root = root.parent_path();
  const fs::path folder = fs::weakly_canonical(db_path, ec).parent_path();
  if (ec) return;
  // Compares whole components, so /vault2 is not taken to lie inside /vault.
  auto [end, _] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
  if (end != root.end()) return;  // the database lies outside the vault
  for (fs::path p = folder;; p = p.parent_path()) {
    narrow(p, 0700, /*folder=*/true);
    if (p == root || p == p.parent_path()) break;
  }
}

}  // namespace platform
