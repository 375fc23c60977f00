// What the import engine is handed of an electronic original that the core reads itself, so that
// the viewer of originals and the stored transcript read a file alike: the sheets of a workbook
// or a delimited text file, the decoded text of a text file. The engine reads these kinds only
// through what it is handed and never decodes or parses them on its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace native_doc {

struct EngineInput {
  enum class Kind {
    kSheets,  // a JSON array of SpreadsheetSheet (sheets_to_json_text)
    kText,    // {"encoding": label, "doubtful": bool, "text": decoded text}
  };
  Kind kind;
  std::string file_name;  // its name in the run folder
  std::string content;
};

// The input for the file at `path`, chosen by its extension (any case): xlsx, xlsm, xlsb, xls and
// ods give sheets (parse_excel_file), csv and tsv one sheet (parse_delimited_file), txt, md,
// markdown, json and log their first kMaxTextBytes decoded (decode_text_prefix); other files,
// and a path that is no regular file (the engine reports it missing), none.
// Error: a workbook's reader line after the extension ("xls: 无法打开电子表格: …"), or the
// decoder's refusal (kUndecodableText) for text that no rule reads.
common::Result<std::optional<EngineInput>> engine_input_for(const std::filesystem::path& path);

}  // namespace native_doc
