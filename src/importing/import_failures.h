// The kinds of an item's import failure and the one place their Chinese texts are made: the
// failure's event carries the kind and its fields, and the interface words it by the kind, the
// reading tool's or the engine's own line only as its detail.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace importing {

enum class ImportFailure {
  kPdfEncrypted,      // "detail": the reading tool's line
  kFileUnreadable,    // "detail": the reading tool's line, or the decoder's refusal
  kTooLarge,          // "detail": the engine's line (an archive member past its bound)
  kUnsafeContent,     // "detail": the engine's line (a document type declaration)
  kSheetsUnreadable,  // "detail"
  kBadPages,          // "detail": the engine's line naming the selection
  kPdfEmpty,          // "detail"
  kInputMissing,      // "detail"
  kToolMissing,       // "detail": the engine's line naming the tool
  kSpeechBadReply,    // "detail"
  kEngineCrash,       // "detail"
  kEngineFailed,      // "code" (the engine's or "RUNNER_EXIT_<n>"), "detail"
  kQuotaExhausted,    // "detail": the engine's line (the text itself is fixed)
  kNetwork,           // "detail"
  kAuthOrModel,       // "detail"
  kSpawnFailed,       // "detail"
  kWaitFailed,        // "detail"
  kStoreStartFailed,  // "detail"
  kStoreFailed,       // "detail"
  kUnsupportedType,   // "name" (the file's), "ext"
  kCloudTimeout,      // "name"
  kFileGone,          // "name", "path": the file is no longer where it was queued from
  kArchiveEmpty,      // "name"
};

std::string_view error_kind_name(ImportFailure kind);

// The kind of an engine's failure code (its exit code already turned into one).
ImportFailure import_failure_of(std::string_view code);

// The failure of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error import_failure(ImportFailure kind, common::ErrorFields fields);

// An engine's failure: its code and its last line, as the kind of that code.
common::Error engine_failure(const std::string& code, const std::string& detail);

}  // namespace importing
