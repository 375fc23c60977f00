// The kinds of the redaction dictionary's and the redaction calls' failures, and the one place
// their Chinese texts are made.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace redaction {

enum class RedactionErrorKind {
  kEntryNotFound,      // field "id": no entry of the dictionary has it
  kEmptyText,          // the sensitive text is empty or only blanks
  kNoUniqueToken,      // every token drawn is taken already
  kRestoreIntoInput,   // a file restore asked to write over the file it reads
  kScanFailed,         // field "detail": why the scan could not run or what it wrote on failing
  kBackupFailed,       // ... the dictionary's backup
  kRestoreTextFailed,  // ... the restore of a text
  kRestoreFileFailed,  // ... the restore of a file
  kExportFailed,       // ... the redacted export
};

std::string_view error_kind_name(RedactionErrorKind kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names); a call's
// failure reads "{what failed}: {detail}".
common::Error redaction_error(RedactionErrorKind kind, common::ErrorFields fields = {});

}  // namespace redaction
