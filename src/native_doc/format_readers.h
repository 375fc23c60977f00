// The four workbook formats (used only inside native_doc). Each answers the raw workbook, or the
// reason the file is not readable as that format; a sheet that cannot be read is carried as an
// error and left out later.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "native_doc/workbook_model.h"
#include "native_doc/zip_io.h"

namespace native_doc::wb {

// Each counts what it keeps against `budget` and refuses the workbook once it is passed.
common::Result<RawWorkbook> read_xlsx(const std::filesystem::path& path, ReadBudget& budget,
                                      ZipLimits limits = {});
common::Result<RawWorkbook> read_xlsb(const std::filesystem::path& path, ReadBudget& budget,
                                      ZipLimits limits = {});
common::Result<RawWorkbook> read_ods(const std::filesystem::path& path, ReadBudget& budget,
                                     ZipLimits limits = {});
common::Result<RawWorkbook> read_xls(const std::filesystem::path& path, ReadBudget& budget);

// OOXML's escape of characters XML cannot carry: "_x000D_" is a carriage return.
std::string unescape_ooxml(std::string_view s);

}  // namespace native_doc::wb
