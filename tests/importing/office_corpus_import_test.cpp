// Office and text files nobody here wrote, through the whole import with the shipped engines, and
// their stored text compared with the text they were made from (runtime/tests/office_corpus.py
// makes them from the manual pages and changelogs Debian installs): Word files from LibreOffice
// keep every footnote, endnote, list marker and heading, and Word files from LibreOffice and
// pandoc their headers, footers, comments and text boxes as blocks of their own; text in legacy
// encodings written by iconv (Western, Cyrillic and CJK ones, UTF-16 and UTF-32) reads back
// exactly and is labelled right, in the import and the viewer alike; hard-wrapped text, filled
// by columns or by characters or indented with no-break spaces, is found by the phrases that
// cross its wrapped lines; workbook cells are stored as the dates, percents and amounts
// LibreOffice and gnumeric show, in both date systems, as the viewer shows them; nothing is left
// out without a word, and nothing stored right is put up for review. This is the sample `make
// test` runs; bench/office_corpus.py runs the whole corpus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "import_fixture.h"
#include "importing/batch_import.h"
#include "native_doc/native_original.h"
#include "search/evidence_search.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using import_test::ImportVault;

const fs::path kCorpus = fs::path(VT_SOURCE_DIR) / "runtime/tests/office_corpus.py";

bool have_tools() {
  for (const char* tool : {"/usr/bin/soffice", "/usr/bin/iconv", "/usr/bin/man", "/usr/bin/col"})
    if (!fs::exists(tool)) return false;
  return true;
}

common::Result<std::string> run_corpus(const std::vector<std::string>& args) {
  proc_util::Command c;
  c.program = real_python();
  c.args = {kCorpus.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.in = proc_util::Stdio::kNull;
  c.out = proc_util::Stdio::kPipe;
  c.err = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  if (!r) return r.failure();
  if (!r->status.success()) return common::Error{r->err};
  return r->out;
}

// Makes the sample corpus in `folder`. Making it takes LibreOffice four starts (most of this
// test's time), and both test trees make the same one: it is made once for given inputs and
// copied. The inputs are the maker's own text and what Debian installed (the manual pages, the
// changelogs and the tools all come from packages, and the package database changes with any of
// them); a maker run at the same moment by the other tree is waited for.
common::Result<std::string> make_corpus(const fs::path& folder) {
  std::string key_text;
  {
    std::ifstream in(kCorpus, std::ios::binary);
    key_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::error_code ec;
  const fs::path dpkg = "/var/lib/dpkg/status";
  key_text += "\n" + std::to_string(fs::file_size(dpkg, ec)) + " " +
              std::to_string(fs::last_write_time(dpkg, ec).time_since_epoch().count()) + " " +
              real_python();
  std::uint64_t key = 14695981039346656037ull;  // FNV-1a
  for (unsigned char ch : key_text) key = (key ^ ch) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "office-corpus-%016llx", static_cast<unsigned long long>(key));
  const fs::path cache_root = fs::temp_directory_path() / "vantrel-test-cache";
  fs::create_directories(cache_root, ec);
  const fs::path made = cache_root / name;
  const int lock = ::open((cache_root / (std::string(name) + ".lock")).c_str(),
                          O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    return common::Error{"cannot lock the corpus cache"};
  }
  std::string out;
  if (!fs::exists(made / "manifest.json")) {
    const fs::path partial = made.string() + ".partial";
    fs::remove_all(partial, ec);
    auto r = run_corpus({"make", partial.string()});
    if (r.ok()) fs::rename(partial, made, ec);
    if (!r.ok() || ec) {
      ::close(lock);
      return r.ok() ? common::Error{ec.message()} : r;
    }
    out = *r;
  }
  ::close(lock);
  fs::copy(made, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return common::Error{ec.message()};
  return out;
}

std::set<std::string> cells_of(const std::vector<native_doc::SpreadsheetSheet>& sheets) {
  std::set<std::string> out;
  for (const auto& s : sheets)
    for (const auto& row : s.rows)
      for (const auto& c : row)
        if (!c.empty()) out.insert(c);
  return out;
}

TEST(OfficeCorpusImport, StoredTextMatchesTheSourcesOfWordTextAndWorkbookFiles) {
  if (!have_tools()) GTEST_SKIP() << "LibreOffice, iconv or man missing (scripts/apt-packages.txt)";
  ImportVault v(true, ImportVault::local_vision_settings());
  import_test::use_shipped_runtime(v.vault);
  auto made = make_corpus(v.files);
  ASSERT_TRUE(made.ok()) << made.error();
  std::ifstream manifest_in(v.files / "manifest.json");
  const Json manifest = Json::parse(manifest_in);

  importing::BatchImportRequest req;
  req.case_id = "case_1";
  std::set<std::string> kinds;
  for (const auto& f : manifest["files"]) {
    kinds.insert(f["kind"].get<std::string>());
    if (f["kind"] == "workbook_viewer")
      continue;  // OpenDocument workbooks are read for viewing only
    importing::BatchImportItemInput item;
    item.pdf_path = (v.files / f["file"].get<std::string>()).string();
    req.items.push_back(item);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"wrapped", "encoded", "docx", "workbook",
                                          "workbook_viewer", "wrapped_chars", "wrapped_nbsp",
                                          "docx_parts", "workbook_formats"}));
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(300)));
  for (std::uint64_t i = 0; i < req.items.size(); ++i)
    EXPECT_EQ(v.app->of_item(i).back()["stage"], "completed") << v.app->of_item(i).back().dump();

  auto checked = run_corpus({"check", v.files.string(), v.db.string(), "case_1",
                             "--runs=" + (v.db.parent_path() / "runs/case_1").string()});
  ASSERT_TRUE(checked.ok()) << checked.error();
  const Json result = Json::parse(*checked);
  const Json& t = result["totals"];
  SCOPED_TRACE(result.dump(1));
  EXPECT_EQ(t["missing_files"], 0);
  // Word files: every note, paragraph, list item with its marker and heading.
  EXPECT_GT(t["notes"].get<int>(), 5);
  EXPECT_EQ(t["notes_found"], t["notes"]);
  EXPECT_EQ(t["paragraphs_found"], t["paragraphs"]);
  EXPECT_EQ(t["items_found"], t["items"]);
  EXPECT_EQ(t["headings_found"], t["headings"]);
  // Legacy encodings: every file read back exactly, and labelled as what it is.
  EXPECT_GE(t["encoded"].get<int>(), 8);
  EXPECT_EQ(t["encoded_exact"], t["encoded"]);
  EXPECT_EQ(t["labels_right"], t["encoded"]);
  // Hard-wrapped text: the phrases that cross a wrapped line are found, as on PDF pages.
  ASSERT_GT(t["phrases"].get<int>(), 100);
  EXPECT_GE(t["phrases_found"].get<double>() / t["phrases"].get<double>(), 0.98);
  // Workbooks: every date, date-time and time cell as the date it shows.
  EXPECT_GT(t["date_cells"].get<int>(), 30);
  EXPECT_EQ(t["date_cells_found"], t["date_cells"]);
  // Text filled to a number of characters, and indented with no-break spaces, reads as its
  // paragraphs: the phrases across its lines are found, the indented page is stored as the same
  // blocks as the page indented with spaces.
  ASSERT_GT(t["filled_phrases"].get<int>(), 200);
  EXPECT_GE(t["filled_phrases_found"].get<double>() / t["filled_phrases"].get<double>(), 0.97);
  EXPECT_EQ(t["nbsp_same_blocks"], t["nbsp_files"]);
  EXPECT_GE(t["nbsp_files"].get<int>(), 1);
  // Word files' headers, footers, comments and text boxes, and workbooks' cell comments, are
  // stored as blocks of their own; a formula saved without its result shows the formula and is
  // named on the verification list. Nothing is dropped without a word.
  EXPECT_GE(t["parts"].get<int>(), 20);
  EXPECT_EQ(t["parts_dropped"], 0);
  EXPECT_EQ(t["parts_named"], 1);  // the formula's result
  // Workbook cells as LibreOffice and gnumeric show them (percent, currency, thousands,
  // decimals, written-out dates, clock times).
  ASSERT_GT(t["format_cells"].get<int>(), 300);
  EXPECT_EQ(t["format_cells_as_shown"], t["format_cells"]);
  EXPECT_EQ(t["gnumeric_cells_as_shown"], t["gnumeric_cells"]);
  // A file stored right is put on no verification list.
  EXPECT_GT(t["files_right"].get<int>(), 30);
  EXPECT_EQ(t["good_pages_listed"], 0);

  // The viewer reads each file as the import did: the same encoding label, the same cells.
  for (const auto& f : manifest["files"]) {
    const std::string name = f["file"];
    const fs::path path = v.files / name;
    const std::string ext = path.extension().string().substr(1);
    auto shown = native_doc::read_native_file(path, name, ext);
    ASSERT_TRUE(shown.ok()) << name << ": " << shown.error();
    if (f["kind"] == "encoded") {
      EXPECT_EQ(shown->encoding_label, f["label"].get<std::string>()) << name;
    }
    if (f["kind"] == "workbook_formats") {
      // The viewer shows the cells as the import stored them: as LibreOffice shows them.
      // (LibreOffice calculates a formula saved without its result; the viewer shows the formula.)
      const auto cells = cells_of(*shown->sheets);
      const auto& lo = f["shown"]["libreoffice"];
      std::set<std::pair<std::size_t, std::size_t>> formulas;
      for (const auto& fm : f["formulas"])
        formulas.insert({fm[0].get<std::size_t>(), fm[1].get<std::size_t>()});
      for (std::size_t r = 1; lo.is_array() && r < lo.size(); ++r) {
        for (std::size_t c = 1; c < lo[r].size(); ++c) {
          if (!formulas.count({r, c})) {
            EXPECT_TRUE(cells.count(lo[r][c].get<std::string>())) << name << " " << lo[r][c];
          }
        }
      }
    }
    if (f["kind"] == "workbook" || f["kind"] == "workbook_viewer") {
      const auto cells = cells_of(*shown->sheets);
      for (const auto& c : f["expect"]) {
        EXPECT_TRUE(cells.count(c["day"].get<std::string>())) << name << " " << c.dump();
        EXPECT_TRUE(cells.count(c["datetime"].get<std::string>())) << name << " " << c.dump();
        EXPECT_TRUE(cells.count(c["clock"].get<std::string>())) << name << " " << c.dump();
      }
    }
  }
  // A date is found by the day a user types, a share by the percent the sheet shows, a
  // reviewer's comment by its words.
  std::string day;
  for (const auto& f : manifest["files"])
    if (f["kind"] == "workbook") day = f["expect"][0]["day"];
  for (const std::string& q : {day, std::string("25.0%"), std::string("€13.25")}) {
    auto hits = search::search_evidence(
        v.db, {.case_id = "case_1", .query = q, .mode = "exact", .limit = 5});
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_GE(hits->total_hits, 1) << q;
  }
}

}  // namespace
