// The kinds of the refusals met while reading a document's own file (a table, a workbook, a
// Word file, a text file) for the viewer or the import; the interface words each.
#pragma once

#include <string_view>

#include "common/result.h"

namespace native_doc {

enum class NativeDocError {
  kTooLarge,            // fields "cells", "mib": the bounds of what is read were passed
  kTableUnreadable,     // field "detail" (the cause's words): a csv or tsv file not read
  kWorkbookUnreadable,  // field "detail" (the cause's words): a workbook not opened
  kWordTooLarge,        // field "size_mb" (one decimal): a Word file over the size shown
  kMediaTooLarge,       // fields "size_mb", "limit_mb": a recording too large to play in the page
  kUndecodable,         // a text file in none of the encodings read
  kNotNative,           // field "ext": a format the viewer does not read itself
  // The original file could not be read; fields "what" (what was being read: "info" its size,
  // "markdown", "text" or "word" its bytes) and "detail" (the system's words).
  kOriginalUnreadable,
};
std::string_view error_kind_name(NativeDocError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error native_doc_error(NativeDocError kind, common::ErrorFields fields = {});

// The refusal once a bound of what is read is passed (kTooLarge, with the bounds).
common::Error workbook_too_large();

// A cause after the words of kTableUnreadable ("无法读取表格文件: ") or kWorkbookUnreadable
// ("无法打开电子表格: "): a cause of its own kind keeps it; any other becomes `kind` with the
// cause's text as its detail. The text is the same either way.
common::Error unreadable(NativeDocError kind, const common::Error& cause);

}  // namespace native_doc
