#include "native_doc/workbook.h"
#include "native_doc/native_errors.h"

#include "common/utf8.h"
#include "native_doc/format_readers.h"

namespace native_doc {
namespace {

enum class Format { Xls, Xlsx, Xlsb, Ods };

common::Result<wb::RawWorkbook> open_as(Format f, const std::filesystem::path& path,
                                        wb::ReadBudget& budget) {
  budget = {};  // each attempt at a format counts afresh
  switch (f) {
    case Format::Xls:
      return wb::read_xls(path, budget);
    case Format::Xlsx:
      return wb::read_xlsx(path, budget);
    case Format::Xlsb:
      return wb::read_xlsb(path, budget);
    case Format::Ods:
      return wb::read_ods(path, budget);
  }
  return common::Error{"Cannot detect file format"};
}

common::Result<wb::RawWorkbook> open_workbook(const std::filesystem::path& path,
                                              wb::ReadBudget& budget) {
  const std::string ext = path.has_extension() ? path.extension().string().substr(1) : "";
  if (ext == "xls" || ext == "xla") return open_as(Format::Xls, path, budget);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_as(Format::Xlsx, path, budget);
  if (ext == "xlsb") return open_as(Format::Xlsb, path, budget);
  if (ext == "ods") return open_as(Format::Ods, path, budget);
  for (Format f : {Format::Xls, Format::Xlsx, Format::Xlsb, Format::Ods}) {
    auto book = open_as(f, path, budget);
    if (book.ok() || budget.exceeded()) return book;
  }
  return common::Error{"Cannot detect file format"};
}

}  // namespace

common::Result<std::vector<SpreadsheetSheet>> parse_excel_file(const std::filesystem::path& path) {
  wb::ReadBudget budget;
  auto book = open_workbook(path, budget);
  if (!book.ok()) return unreadable(NativeDocError::kWorkbookUnreadable, book.failure());
  std::vector<SpreadsheetSheet> sheets;
  for (auto& raw : book.value().sheets) {
    if (!raw.sheet.ok()) {
      // A sheet that cannot be read is named with why, so that nothing goes unsaid.
      SpreadsheetSheet unread;
      unread.name = common::utf8::lossy(raw.name);
      unread.unreadable = common::utf8::lossy(raw.sheet.error());
      sheets.push_back(std::move(unread));
      continue;
    }
    auto sheet = wb::build_sheet(std::move(raw.sheet.value()), book.value().date1904, budget);
    if (!sheet) return unreadable(NativeDocError::kWorkbookUnreadable, workbook_too_large());
    sheets.push_back(std::move(*sheet));
  }
  if (sheets.empty()) {
    SpreadsheetSheet empty;
    empty.name = "Sheet1";
    sheets.push_back(std::move(empty));
  }
  return sheets;
}

}  // namespace native_doc
