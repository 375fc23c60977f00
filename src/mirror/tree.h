// Snapshots of a folder tree and the baseline that remembers a mirror's state after its last
// sync. Two files are the same for the mirror when their (size, whole-second modification
// time) pairs agree; contents are compared by SHA-256 only when that test is not enough.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirror {

struct Pair {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since the Unix epoch; 0 before it
  bool operator==(const Pair&) const = default;
};

// Relative path ("/"-separated, no leading "/") to its pair.
using MirrorTreeStats = std::unordered_map<std::string, Pair>;

// The baseline file in the root of every mirror folder, and the sister edition's, which the
// walk passes over but nothing reads.
inline constexpr std::string_view kBaselineName = ".vt_mirror_baseline.json";
inline constexpr std::string_view kSisterBaselineName = ".pm_mirror_baseline.json";
// Every file the mirror writes is first written under a hidden name with this prefix beside
// its target; one found later is a leftover of an interrupted run.
inline constexpr std::string_view kTempPrefix = ".vt_sync_tmp_";

// A path a sync did not carry over, with why. `reason` is a code the interface words:
// passed over: "hidden", "link", "special" (socket, device, pipe), "not_utf8", "app_folder"
// (the application's work folders), "too_deep", "type_clash" (a file where a folder of the
// same name is, or the reverse), "name_taken", "changed" (changed or vanished while copied),
// "being_written" (a program has it, or the file it would replace, open for writing: it waits for
// the next sync),
// "blocked_path" (a link or a file on the way), "aside_failed"; unreadable: "permission",
// "read_error" (then `detail` holds the system's text).
struct SkippedEntry {
  std::string path;  // relative to the folder named by `side`; a folder ends in "/"
  std::string side;  // "source" or "mirror"; empty in a walk
  std::string reason;
  std::string detail;
  bool operator==(const SkippedEntry&) const = default;
};

// The reason code of an errno met while reading ("permission" or "read_error").
std::string unreadable_reason(int err);
// Whether a reason code names a read failure rather than a path passed over.
bool is_unreadable_reason(std::string_view reason);

struct TreeWalk {
  MirrorTreeStats files;
  std::uint64_t cloud_only = 0;
  // Relative paths of leftover temporary files in the folders that were walked.
  std::vector<std::string> leftovers;
  // Entries the walk passes over that a copy of the tree leaves behind: hidden entries,
  // symbolic links and other special files, names that are not UTF-8, the application's work
  // folders (a folder counts once, whatever it holds). System litter (".DS_Store", "Thumbs.db",
  // Office lock files, baselines) is not counted.
  std::uint64_t left_behind = 0;
  // The same entries by name and reason (a folder once, its path ending in "/").
  std::vector<SkippedEntry> passed_over;
  // Folders that could not be listed and entries whose metadata could not be read.
  std::vector<SkippedEntry> unreadable;
};

// Whether the walk passes over an entry of this name without counting it: the baselines,
// system litter, the application's own work folders and Office lock files.
bool is_passed_over_name(std::string_view name);
// Of those, what the system or the desktop leaves and nobody needs kept: ".DS_Store",
// "Thumbs.db", Office lock files ("~$…") and the baselines.
bool is_litter_name(std::string_view name);

// Snapshots the tree under `root`. Never fails: what cannot be read contributes nothing.
// Symbolic links are never followed (every folder is opened without following a link), hidden
// entries are passed over, cloud placeholders (".Name.icloud", or a dataless file:
// platform/dataless.h) are counted and passed over. Names that are not UTF-8 are
// passed over, so every listed path joins back to the same file.
TreeWalk walk_tree(const std::filesystem::path& root);

// The (size, mtime) pair of a stat result.
Pair pair_of(std::uint64_t size, std::int64_t mtime_sec);

// The file system the source folder lay on at the last sync, kept with the baseline so that a
// bare mount-point folder left by an unmounted drive is never taken for the source folder.
struct SourceRecord {
  std::uint64_t device = 0;  // st_dev of the source folder
  std::string mount_point;   // the mount holding it (/proc/self/mountinfo)
  std::string mount_root;    // the mount's root inside its file system
  std::string fs_source;     // what was mounted ("//nas/share", "/dev/sdb1", "host:/export")
  std::string fs_type;
  std::string folder;  // the canonical source folder the record was taken for
  bool operator==(const SourceRecord&) const = default;
};

// What the last sync could not carry over, kept for the status.
struct LastSyncNotes {
  std::uint64_t skipped_unreadable = 0;
  std::uint64_t passed_over = 0;
  bool operator==(const LastSyncNotes&) const = default;
};

// The whole baseline file. `exists` tells a mirror with an empty record from one without the
// file; `source` is missing in baselines of older versions and when the key is malformed.
struct BaselineDoc {
  bool exists = false;
  MirrorTreeStats files;
  std::optional<SourceRecord> source;
  LastSyncNotes notes;
};

// The baseline of a mirror folder; empty when the file is missing or unreadable in any way
// (a value that is not a two-element array of non-negative integers, a repeated "files" key).
MirrorTreeStats load_mirror_baseline(const std::filesystem::path& mirror_root);
BaselineDoc load_baseline_doc(const std::filesystem::path& mirror_root);
// The baseline's text: pretty-printed with two spaces, no trailing newline. "files" first,
// then "source" and "last_sync" when given.
std::string baseline_text(const MirrorTreeStats& files,
                          const std::optional<SourceRecord>& source = std::nullopt,
                          const LastSyncNotes& notes = {});
// Reads a baseline text; nothing when it is unreadable.
std::optional<MirrorTreeStats> parse_baseline(std::string_view text);
std::optional<BaselineDoc> parse_baseline_doc(std::string_view text);

// Lower-case hexadecimal SHA-256 of a file's content read through a descriptor opened without
// following a link; nothing when it cannot be opened or read.
std::optional<std::string> sha256_file_quick(const std::filesystem::path& path);

// Saturating addition for the byte counters.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Splits a stored relative path into its components. Nothing when a component is empty, "."
// or "..", or the path is absolute: such a path is never joined to a folder. A backslash is an
// ordinary character of a Linux file name.
std::optional<std::vector<std::string>> split_rel_path(std::string_view rel);

}  // namespace mirror
