// Paths that a request names for the system to write to (an export's file, a restore's output,
// a folder to fill): checked once here, before any work, and the checked text is what is used
// and handed to the stand-in. A path is taken exactly as given: nothing is trimmed, so the file
// written is the file named.
//
// What an export may write: a regular file of the user's (replaced whole), or a new file or
// folder, in a folder that exists. Never a folder, a device, a FIFO, a socket or a link to
// nothing where a file is asked for, and never a system file: one inside the system's own
// folders, one of another user, or one its owner may not write (root could replace any of them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// The kinds of the refusals below; the interface words each. A refusal's text is the cause
// alone, for the caller to put after the name of its step (`common::with_words`), which keeps the
// kind.
enum class OutputPathError {
  kMissing,          // blank
  kNul,              // holds a NUL character
  kTooLong,          // longer than any path the system can open
  kNotUtf8,          // not UTF-8 text
  kRelative,         // field "path": not absolute (a leading blank makes it so)
  kParentReference,  // field "path": holds a ".." component
  kNoFolder,         // field "folder": the folder it lies in does not exist
  kNotAFile,         // fields "path", "target": directory | device | fifo | socket | broken_link
  kProtectedFile,    // fields "path", "reason": system_folder | other_owner | read_only
  kSystemFolder,     // field "path": a new file or folder inside a system folder
  kFolderExists,     // field "path": the new folder an export makes is already there
  kNotAFolder,       // fields "path", "target": a folder to fill is something else
  kNoSuchFolder,     // field "path": a folder that must already be there is not (or is no folder)
};
std::string_view error_kind_name(OutputPathError kind);
// The refusal of `kind`, its Chinese text made from `fields` (the parts the kind's comment names).
Error output_path_error(OutputPathError kind, ErrorFields fields = {});

// The lexical rules alone, for any path a request names (an input file too): refused when it
// holds a NUL character, is blank, is longer than 4096 bytes, is not UTF-8, is not absolute or
// holds a ".." component.
Result<std::string> checked_output_path(std::string_view path);

// A file an export writes: the lexical rules, then what stands there now must be a regular
// file of the user's that its owner may write, or nothing in an existing folder outside the
// system folders. A link is judged by what it leads to, and a link to a file of the user's
// answers that file's path, so that the file is written and the link kept.
Result<std::string> checked_output_file(std::string_view path);

// For an optional output file: none or blank gives none (the command's own default place);
// anything else must pass checked_output_file.
Result<std::optional<std::string>> checked_optional_output_file(
    const std::optional<std::string>& path);

// The same blank rule for an optional path that is only checked lexically.
Result<std::optional<std::string>> checked_optional_output_path(
    const std::optional<std::string>& path);

// A folder an export creates whole: nothing may stand there yet, and it lies in an existing
// folder outside the system folders.
Result<std::string> checked_new_output_folder(std::string_view path);

// A folder an export fills with new files: an existing folder (a link to one counts) or a place
// where one can be made, outside the system folders.
Result<std::string> checked_output_folder(std::string_view path);

// The lexical rules for a folder given as an existing place (a filing folder): the folder must
// also exist.
Result<std::string> checked_existing_folder(std::string_view path);

// Whether a path (resolved through its links as far as it exists) lies inside one of the
// system's own folders, where no export belongs.
bool in_system_folder(std::string_view path);

}  // namespace common
