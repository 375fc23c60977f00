// Small writers of workbook files for the reader tests: zip packages from part texts, and the
// binary formats (.xls in a compound file, .xlsb records) from a list of cells.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace native_doc_test {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_bytes(const fs::path& p, const std::string& bytes);

// A zip of the given (name, content) entries, deflated.
void write_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries);
// A zip of the given entries plus one entry of `size` zero bytes, streamed (never held in
// memory).
void write_zip_with_zeros(const fs::path& p,
                          const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::string& zero_name, std::uint64_t size);

// An .xlsx from sheet XML bodies (the <sheetData>.. and <mergeCells>.. inside <worksheet>).
struct XlsxSheet {
  std::string name;
  std::string body;
};
void write_xlsx(const fs::path& p, const std::vector<XlsxSheet>& sheets,
                const std::vector<std::string>& shared_strings = {},
                const std::string& styles_xml = "", bool date1904 = false);

// An .ods from <table:table> bodies.
void write_ods(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& tables);

// Cells of the binary formats.
struct BinCell {
  enum Kind { Str, Num, Rk, Bool, Err, FmlaNum, FmlaStr, FmlaBool, Label };
  std::uint32_t row = 0, col = 0;
  Kind kind = Str;
  std::string text;       // Str (shared string), FmlaStr, Label: UTF-8
  double num = 0;         // Num, FmlaNum; Rk: an integer value
  std::uint8_t code = 0;  // Bool, FmlaBool: 0/1; Err: error code
  std::uint16_t xf = 0;
};
struct BinMerge {
  std::uint32_t r0, c0, r1, c1;
};
struct BinSheet {
  std::string name;
  std::vector<BinCell> cells;
  std::vector<BinMerge> merges;
};
struct BinBook {
  std::vector<BinSheet> sheets;
  bool date1904 = false;
  std::vector<std::pair<std::uint16_t, std::string>> formats;  // custom number formats
  std::vector<std::uint16_t> xf_formats;                       // number format of each XF
  // .xls only: split the shared-string table inside the characters of this string (index),
  // the rest following in a CONTINUE record written 8-bit.
  int split_sst_at = -1;
};

// A BIFF8 workbook in a compound file (the stream goes to the mini stream when small).
std::string make_xls(const BinBook& book);
void write_xlsb(const fs::path& p, const BinBook& book);

}  // namespace native_doc_test
