// The lines of the import log that the core words from an engine's or a job's facts, and the one
// place their Chinese texts are made: the line's event carries its kind and its fields, and the
// interface words it by the kind in the user's language, an engine's own text only as the
// line's detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace importing {

enum class LogLine {
  kSourceRead,          // "source" (pdf, image, docx, spreadsheet, delimited, text, audio, video
                        // or another word), "total"
  kPageStarted,         // "page", "position" (its place among the pages read, from 1), "total"
                        // (the pages read: all of the file's, or those of the selection)
  kPageDone,            // "page", "position", "total", "seconds" ("1.5", empty when the page's
                        // own time is not known), "ocr_fallback" ("yes" when the page was read
                        // by local OCR after the cloud refused it)
  kPageRetry,           // "page", "reason" (the engine's own words)
  kContentUnavailable,  // "page", "total", "cause" (the engine's name of the reason), "reason"
                        // (the engine's own words)
  kLocalOcrDone,        // "pages"
  kModerationFallback,  // "page", "chars"
  kEnginePaused,        // "code" (the engine's category), "detail" (the engine's own words)
  kEngineError,         // "code", "failure" (the import failure kind of the code), "detail"
  kEngineEvent,         // "event" (an engine event the core has no words for)
  kSkippedCancelled,    // "name": an item the cancelled job did not reach
  kReadCancelled,       // "name": cancelled while the engine read it
  kReadStopped,         // "name": stopped after the engine; its finished pages are kept
  kCloudFetching,       // "name"
  kCloudCancelled,      // "name"
  kUnpackingArchive,    // "name"
  kEntryLeftOut,        // "name" (the archive member's), "ext"
  kWaitingForHalt,      // "code" (what paused the run), "reason" (the core's advice)
  kStoredByOther,       // "name": stored meanwhile by another import of the same file
};

// "import_log.<line>".
std::string_view log_line_name(LogLine line);
// The line of a name; none for a name that is none of them.
std::optional<LogLine> log_line_of(std::string_view name);

// A line of the log: its Chinese text and the kind it is worded from.
struct LogWords {
  std::string text;
  common::ErrorKind kind;
};

// The line of `line`, its text made from `fields` (the parts the line's comment names).
LogWords log_line(LogLine line, common::ErrorFields fields);

}  // namespace importing
