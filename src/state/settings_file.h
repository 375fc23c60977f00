// The settings file ".vantrel.secret.json" in the vault root: load at start-up, whole rewrite.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "state/settings.h"

namespace state {

inline constexpr const char* kSettingsFileName = ".vantrel.secret.json";

// Reads the settings file with its validation and one-time migrations; never fails. A file
// that exists but cannot be used (unreadable, not UTF-8, not JSON, not an object) is renamed
// to ".vantrel.secret.json.corrupt-<UTC time>" first, so a later save never overwrites it.
VlmSettings load_settings(const std::filesystem::path& vault_root);

// The file's document: sorted keys, "security_level" "byok", "dpi_upgraded_v031" true.
common::Json settings_file_document(const VlmSettings& settings);

// Writes the file atomically: a 0600 temporary file in the vault root, written, synced, then
// renamed over the old one. "保存配置失败: " and the system's message on failure.
common::Status write_settings_file(const std::filesystem::path& vault_root,
                                   const VlmSettings& settings);

// Removes the temporary files of saves that never finished (".vantrel.secret.json.tmp-<process
// id>-<n>": the process ended during the save). A file of a process still running is kept while
// it is younger than a minute, since that save may still be going on. Answers how many were
// removed. Run at start-up.
std::size_t remove_stale_settings_temps(const std::filesystem::path& vault_root);

}  // namespace state
