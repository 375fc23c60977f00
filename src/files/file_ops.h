// File operations of the vault: content digests, copies that never leave a partial file, vault
// file names, vault-relative paths and the imported file named by an import's quality report.
// (The repair that moves externally stored source files into the vault is in db/repairs.h.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace files {

// Lower-case hexadecimal SHA-256 of the file's content; absent when it cannot be opened or read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

// Copies a file's bytes and answers how many were copied. The copy is written under a
// temporary name in the destination's folder and renamed over the destination only when
// complete, so a failure never leaves a partial file at the destination. The error is the
// system's text.
common::Result<std::uintmax_t> safe_copy_file_bytes(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// A name safe to use as one file name in the vault: the characters " * / : < > ? \ | and
// control characters become "_", white space is trimmed; "source_file" when nothing usable
// is left.
std::string sanitize_vault_filename(std::string_view name);

// The path relative to the canonical vault root, components joined by "/"; absent when the
// path cannot be canonicalised, lies outside the vault root or is the root itself.
std::optional<std::string> rel_posix_from_vault(const std::filesystem::path& path,
                                                const std::filesystem::path& canonical_vault_root);

// The imported file's path recorded at run_config.input of the qa_report.json beside a
// document's Markdown (a vault-relative path); absent when anything is missing.
std::optional<std::filesystem::path> read_qa_input_path(
    const std::filesystem::path& vault_root, const std::optional<std::string>& markdown_rel_path);

// Whether a value read from the database may become a path component.
// A project id: "case_" followed by 1 to 64 letters, digits, "_" or "-".
bool is_safe_case_id(std::string_view id);
// A content digest: exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view digest);
// A relative path: not empty, not beginning with "..", not absolute, and with no ".." component
// (which could lead out of the vault).
bool is_safe_relative(const std::string& s);

// Whether anything is at the path; a link counts as itself and is not followed.
bool exists_no_follow(const std::filesystem::path& p);

// The real name behind an iCloud placeholder name (".Name.icloud"); absent for other names.
std::optional<std::string> unwrap_icloud_stub_filename(std::string_view name);
// Whether a file is a cloud placeholder whose content is not on the disk: a placeholder name,
// a dataless file (platform/dataless.h: a local sparse file is local), or a missing file whose
// placeholder sibling ".Name.icloud" exists.
bool is_cloud_placeholder_path(const std::filesystem::path& path);

}  // namespace files
