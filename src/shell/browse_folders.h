// The file prompts of the browser bridge: outside the desktop window the page draws its own open,
// save and folder prompts, and browses the user's folders through these calls. The desktop
// window keeps the native dialogs and has none of them.
//
// Calls (names the command table can never hold):
//   "browser:files|places"        → {documents, home, can_reveal}
//   "browser:files|list"          {path}         → {path, parent, entries: [{name, is_dir,
//                                                   is_link, size, modified}], truncated, limit}
//   "browser:files|inspect"       {path}         → {path, exists, is_dir}
//   "browser:files|create_folder" {parent, name} → {path}
// Paths are absolute, or "~"/"~/…" for the home folder; nothing is globbed and no shell runs.
// A refusal has a kind of BrowseErrorKind (its text "<short kind>: <detail>", field "detail");
// the page words it in the user's language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace shell::browse {

enum class BrowseErrorKind {
  kNotAbsolute,   // "browse.not_absolute"
  kNotFound,      // "browse.not_found"
  kNotAFolder,    // "browse.not_a_folder"
  kUnreadable,    // "browse.unreadable"
  kBadName,       // "browse.bad_name"
  kExists,        // "browse.exists"
  kCreateFailed,  // "browse.create_failed"
};
std::string_view error_kind_name(BrowseErrorKind kind);
// The refusal of `kind`: "<kind without its prefix>: <detail>", field "detail" (the path, with
// the system's words after it where it has them). The page words it by its kind.
common::Error browse_error(BrowseErrorKind kind, const std::string& detail);

// Listings stop after this many entries and say so.
constexpr std::size_t kMaxEntries = 2000;

struct Entry {
  std::string name;
  bool is_dir = false;   // a folder, or a link to one (the page may open it)
  bool is_link = false;  // a symbolic link, shown as one
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970 (0 when unknown)
};

struct Listing {
  std::string path;            // the folder, absolute and normalised
  std::string parent;          // its parent; empty at "/"
  std::vector<Entry> entries;  // folders first, then by name
  bool truncated = false;      // the folder has more than `limit` entries
};

// The folder a typed text names, taken as typed (no space trimmed): "~" expanded, absolute,
// normalised without a trailing "/" (links are not resolved).
common::Result<std::string> resolve(const std::string& typed);

common::Result<Listing> list_folder(const std::string& typed, std::size_t limit = kMaxEntries);

struct PathInfo {
  std::string path;
  bool exists = false;
  bool is_dir = false;
};
common::Result<PathInfo> inspect(const std::string& typed);

// Creates one folder `name` in `parent`. The name is one plain name (no "/", not "." or "..",
// no control character); an existing entry of that name, a link included, is never replaced
// nor followed. Answers the new folder's path.
common::Result<std::string> create_folder(const std::string& parent, const std::string& name);

// Whether `name` is one of these calls.
bool is_browse_call(const std::string& name);

// Runs one call; the answer is the JSON value or the refusal text.
common::Result<common::Json> run_call(const std::string& name, const common::Json& args,
                                      bool can_reveal);

}  // namespace shell::browse
