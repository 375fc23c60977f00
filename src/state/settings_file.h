// The settings file ".vantrel.secret.json" in the vault root: load at start-up, whole rewrite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/file_lock.h"
#include "state/settings.h"

namespace state {

inline constexpr const char* kSettingsFileName = ".vantrel.secret.json";

// Reads the settings file with its validation and one-time migrations; never fails. A file
// that exists but cannot be used (unreadable, not UTF-8, not JSON, not an object) is renamed
// to ".vantrel.secret.json.corrupt-<UTC time>" first, so a later save never overwrites it.
VlmSettings load_settings(const std::filesystem::path& vault_root);

// Which version of the settings file a record was read from: every save puts a new file in place,
// so another core's save always changes it.
struct SettingsStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const SettingsStamp&) const = default;
};
SettingsStamp settings_file_stamp(const std::filesystem::path& vault_root);

// The settings file as it reads now, without setting anything aside: its record (validated and
// migrated as at start-up) when it is usable, and the stamp of the version read.
struct SettingsFileRead {
  enum class State { kMissing, kUnusable, kUsable } state = State::kMissing;
  VlmSettings settings;
  SettingsStamp stamp;
};
SettingsFileRead read_settings_file(const std::filesystem::path& vault_root);

// Renames an unusable settings file aside (as the load does) before a save takes its place; false
// when it is still there, so that the save must not go ahead.
bool set_unusable_settings_aside(const std::filesystem::path& vault_root);

// The lock under which every core on the vault reads, changes and writes the settings file
// (".vantrel.secret.json.lock" beside it, owner-only). Nothing when it cannot be taken (a vault
// root that does not exist or takes no file; with `wait` false also while another holds it).
std::optional<platform::FileLock> lock_settings_file(const std::filesystem::path& vault_root,
                                                     bool wait = true);

// The file's document: sorted keys, "security_level" "byok", "dpi_upgraded_v031" true.
common::Json settings_file_document(const VlmSettings& settings);

// Writes the file atomically: a 0600 temporary file in the vault root, written, synced, then
// renamed over the old one. "保存配置失败: " and the system's message on failure.
common::Status write_settings_file(const std::filesystem::path& vault_root,
                                   const VlmSettings& settings);

// Removes the temporary files of saves that never finished (".vantrel.secret.json.tmp-<process
// id>-<n>": the process ended during the save), holding the settings lock, which every save holds:
// while another core saves, nothing is removed. A file of a process still running is kept while
// it is younger than a minute all the same. Answers how many were removed. Run at start-up.
std::size_t remove_stale_settings_temps(const std::filesystem::path& vault_root);

}  // namespace state
