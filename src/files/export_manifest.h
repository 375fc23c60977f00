// The record an export leaves in the folder it wrote into: ".vantrel-manifest.json", {"exports":
// {"<file name>": {"sha256": "<content digest>"}}}. The import's scans read it (importing's
// scan_rules.json lists its name), so a file the program wrote is never offered as a source.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"

namespace files {

inline constexpr std::string_view kExportManifestName = ".vantrel-manifest.json";

// Notes a file an export wrote in its folder's manifest, with its digest; entries of files that
// are gone are dropped. Changed under a lock on the folder and replaced whole, so two exports
// into one folder (two windows, two cores) both stay. A manifest that is not the program's
// (unreadable, not an object) is left as it is. Never fails.
void record_export(const std::filesystem::path& file);
// The files an export's reply names as written ("output_path", and "bib_path" beside a LaTeX
// file), else the path it was asked to write; each recorded where it exists.
void record_export_reply(const common::Json& reply, const std::string& requested_path);

}  // namespace files
