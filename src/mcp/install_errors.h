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
  kRemoveIncomplete,   // fields "client", "files" (each file still holding the entry, and why)
  kPortPrivileged,     // field "port": the project server asked to listen below 1024
  // A settings file this program will not write over, with fields "format" ("JSON", "TOML"),
  // "line", "column" (empty when the parser names no place) and "parser" (the parser's text).
  kConfigSyntax,
  kConfigNotFaithful,   // field "why": what printing the JSON again would change
  kConfigUnreadable,    // field "error": the system's text
  kServerExited,        // fields "code", "detail" (its standard error): ended while starting
  kServerStartTimeout,  // field "port": no healthy answer there in time
};

std::string_view error_kind_name(InstallErrorKind kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error install_error(InstallErrorKind kind, common::ErrorFields fields = {});

}  // namespace mcp
