// The kinds of the connect, removal and project-server failures the interface words itself, and the
// one place their Chinese texts are made.
#pragma once

#include <string_view>

#include "common/result.h"

namespace mcp {

enum class InstallErrorKind {
  kCopyOnly,           // the client is set up by pasting the shown settings
  kNoAutoRemove,       // the client's entry is removed by hand
  kConfigWriteFailed,  // field "detail" (the settings file's own text, shown as it came)
  kServerUnreachable,  // fields "client", "detail" (the self-test's text): written, no answer
  kNoOpenProject,      // field "client": written and answering, but no project open to it
  // Fields "client", "files" (each file still holding the entry, and why), "paths" and "reasons"
  // (those files, and a code for each: "entry_remains", the failed edit's kind or "edit_failed",
  // one a line in the same order).
  kRemoveIncomplete,
  kPortPrivileged,  // field "port": the project server asked to listen below 1024
  // A settings file this program will not write over, with fields "format" ("JSON", "TOML"),
  // "line", "column" (empty when the parser names no place) and "parser" (the parser's text).
  kConfigSyntax,
  // Printing the JSON again would change it; field "why" (the text), "reason" ("integer_range",
  // "float_precision" with field "number"; "duplicate_key" with field "key") and "at" (the dotted
  // path of the value or object, empty for the root).
  kConfigNotFaithful,
  kConfigUnreadable,    // field "error": the system's text
  kServerExited,        // fields "code", "detail" (its standard error): ended while starting
  kPortInUse,           // fields "port", "detail": another program listens on the port asked for
  kServerStartTimeout,  // field "port": no healthy answer there in time
  // The TOML made for the client failed its own check before writing; field "check": "parse"
  // (field "detail": the parser's text), "table_missing", "table_left" or "others_changed".
  kGeneratedConfigInvalid,
  // Removing the entry: the JSON file does not parse; fields "line", "column" (empty when the
  // parser names no place) and "parser".
  kRemovalSyntax,
  kRemovalUnreadable,  // field "error": the system's text, removing the entry
  // A line of the user's config.toml stops the edit; fields "line" and "problem":
  // "inline_servers" (mcp_servers written as one inline table), "kept_unparsable" (the kept lines
  // no longer parse; field "detail": the parser's text), "unknown_form" (this program's entry in a
  // form it cannot take out) or "would_change" (another key's value would change).
  kConfigLineRefused,
  kConfigRootNotObject,    // field "path": the JSON settings file is not an object
  kServersNotObject,       // field "path": its "mcpServers" is not an object
  kConfigDirFailed,        // fields "path" (the folder), "detail" (the system's text)
  kConfigFileWriteFailed,  // fields "path", "detail" (the system's text)
};
// A file's read, write or folder failure (kConfigUnreadable, kRemovalUnreadable, kConfigDirFailed,
// kConfigFileWriteFailed) may name its step in the field "step", which picks the text's words:
// "codex" (connecting Codex's config.toml), "codex_removal" (removing its entry), "json_removal"
// (removing the entry from a JSON file); without it the words of a JSON file's merge.

std::string_view error_kind_name(InstallErrorKind kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error install_error(InstallErrorKind kind, common::ErrorFields fields = {});

// A settings file that could not be read: `unkinded` (kConfigUnreadable, kRemovalUnreadable) with
// the system's text as "error"; a failure of a kind of its own keeps it, after `words`.
common::Error config_read_refusal(const common::Error& failure, InstallErrorKind unkinded,
                                  std::string_view words, std::string_view step = {});
// The settings file at `path` that could not be written in `step`: kConfigFileWriteFailed with the
// system's text as "detail"; a failure of a kind of its own keeps it.
common::Error config_write_refusal(const std::string& path, const common::Error& failure,
                                   std::string_view step = {});

}  // namespace mcp
