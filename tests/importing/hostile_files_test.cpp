// Files that are not what an import expects, through the shipped runtime: a type that is not
// imported is refused before any engine runs, a file an engine cannot read fails with the
// system's words and the engine's last line, never a traceback, and a batch of every hostile kind
// ends with every item's outcome, its good files stored and a bounded number of events a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/documents.h"
#include "import_fixture.h"
#include "importing/batch_import.h"
#include "importing/import_scan.h"

namespace {

using common::Json;
using import_test::ImportVault;
namespace fs = std::filesystem;

importing::BatchImportRequest batch_of(const std::vector<fs::path>& files) {
  return import_test::batch_for(files);
}

// The shipped runtime (core and engines) copied into the vault, as start-up does.
void copy_shipped_runtime(const fs::path& vault) {
  const fs::path rt = fs::path(VT_SOURCE_DIR) / "runtime";
  for (const char* part : {"core", "engines"}) {
    fs::remove_all(vault / part);
    fs::copy(rt / part, vault / part, fs::copy_options::recursive);
  }
}

// A well-formed OpenDocument spreadsheet with one sheet, written by a real zip writer.
void write_good_ods(const fs::path& p) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')\n"
      "z.writestr('content.xml', '<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"S\"><table:table-row><table:table-cell>"
      "<text:p>1</text:p></table:table-cell></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>')\n"
      "z.close()\n";
  const std::string cmd = "python3 -c \"$VT_ODS_SCRIPT\" '" + p.string() + "'";
  setenv("VT_ODS_SCRIPT", script.c_str(), 1);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  unsetenv("VT_ODS_SCRIPT");
}

TEST(HostileImportFiles,
     UnimportableTypesAreRefusedBeforeAnyEngineAndBrokenFilesNeverShowATraceback) {
  if (!fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/engine.py")) {
    GTEST_SKIP() << "the shipped runtime is missing";
  }
  ImportVault v(true, ImportVault::local_vision_settings());
  copy_shipped_runtime(v.vault);
  write_good_ods(v.files / "预算.ods");
  std::ofstream(v.files / "book.xlsb") << "not looked at";
  // 100,000 levels: Python's own reader ends in a RecursionError on far less.
  std::ofstream(v.files / "deep.json") << std::string(100000, '[') << std::string(100000, ']');
  // An unterminated quote takes the rest of the file into one field, past the reader's limit.
  std::ofstream(v.files / "broken.csv") << "a,b\n\"open," << std::string(200000, 'x') << "\n";
  std::ofstream(v.files / "crash.txt") << "z";
  std::ofstream(v.files / "fine.txt") << "第一段\n";
  setenv(
      "VANTREL_ENGINE_SCRIPT",
      R"({"by_input":{"crash.txt":{"steps":[{"stderr":"Traceback (most recent call last):\n  File \"/rt/core/engine.py\", line 3, in run\n    boom()\nRecursionError: maximum recursion depth exceeded"}],"exit":3}}})",
      1);
  const std::vector<fs::path> files = {v.files / "预算.ods",  v.files / "book.xlsb",
                                       v.files / "deep.json", v.files / "broken.csv",
                                       v.files / "crash.txt", v.files / "fine.txt"};
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of(files));
  ASSERT_TRUE(started.ok()) << started.error();
  const bool ended = v.app->wait_end(std::chrono::seconds(180));
  unsetenv("VANTREL_ENGINE_SCRIPT");
  ASSERT_TRUE(ended);

  for (std::uint64_t i : {0u, 1u}) {
    const auto events = v.app->of_item(i);
    ASSERT_EQ(events.size(), 1u) << "no engine event for a refused type";
    EXPECT_EQ(events[0]["stage"], "failed");
    EXPECT_EQ(events[0]["event"], "UNSUPPORTED_FILE_TYPE");
    const std::string msg = events[0]["message"];
    const std::string ext = i == 0 ? ".ods" : ".xlsb";
    const std::string name = files[i].filename().string();
    EXPECT_EQ(msg, importing::unimportable_type_text(name, ext.substr(1)));
    EXPECT_NE(
        msg.find("《" + name + "》未导入: 不支持导入" + ext + " 文件；可导入的类型: pdf、png"),
        std::string::npos)
        << msg;
    EXPECT_NE(msg.find("m4v，以及 zip 压缩包"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("SHEETS"), std::string::npos) << msg;
  }
  // The deep JSON file is imported as the text it is.
  EXPECT_EQ(v.app->of_item(2).back()["stage"], "completed") << v.app->of_item(2).back().dump();
  EXPECT_EQ(v.app->of_item(3).back()["event"], "FILE_UNREADABLE");
  EXPECT_EQ(v.app->of_item(3).back()["error_kind"], "import.file_unreadable");
  EXPECT_EQ(v.app->of_item(3).back()["error_fields"]["detail"],
            "csv: line 2: field larger than field limit (131072)");
  EXPECT_EQ(v.app->of_item(4).back()["error_kind"], "import.engine_failed");
  EXPECT_EQ(v.app->of_item(4).back()["error_fields"],
            (Json{{"code", "RUNNER_EXIT_3"},
                  {"detail", "RecursionError: maximum recursion depth exceeded"}}));
  EXPECT_EQ(v.app->of_item(5).back()["stage"], "completed");
  for (const auto& e : v.app->events()) {
    const std::string m = e.value("message", "");
    EXPECT_EQ(m.find("Traceback"), std::string::npos) << m;
    EXPECT_EQ(m.find("File \""), std::string::npos) << m;
  }
}

// The hostile kinds tests/importing/fixtures/make_hostile_files.py makes (small: a 400-page empty
// PDF, a page drawing a 60,000 x 60,000 image, images declaring that many pixels, a WAV whose
// header lies, a 120,000-row workbook, broken, empty and expanding files, a pipe, a folder and a
// device under importable names), good files among them and one deleted once the batch runs.
TEST(HostileImportFiles, AHostileBatchEndsWithEveryItemsOutcomeAndBoundedEvents) {
  if (!fs::exists(fs::path(VT_SOURCE_DIR) / "runtime/core/engine.py") ||
      !fs::exists("/usr/bin/pdftoppm")) {
    GTEST_SKIP() << "the shipped runtime or poppler is missing";
  }
  state::VlmSettings settings = ImportVault::local_vision_settings();
  settings.workers = 4;
  ImportVault v(true, settings);
  copy_shipped_runtime(v.vault);
  const fs::path hostile = v.files / "hostile";
  proc_util::Command make;
  make.program = real_python();
  make.args = {(fs::path(VT_SOURCE_DIR) / "tests/importing/fixtures/make_hostile_files.py").string(),
               hostile.string(), "--scale", "small"};
  make.out = proc_util::Stdio::kPipe;
  auto made = proc_util::run(make);
  ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
  const Json kinds = Json::parse(made->out);
  std::vector<fs::path> files;
  for (const auto& [name, kind] : kinds.items()) files.push_back(hostile / name);
  std::sort(files.begin(), files.end());
  import_test::write_pdf_pages(v.files / "good_page.pdf", {"BT /F1 16 Tf 20 120 Td (A good page) Tj ET"});
  std::ofstream(v.files / "good_notes.txt") << "原告：张三\n于2024年3月5日立案。\n";
  std::ofstream(v.files / "gone.txt") << "deleted once the batch runs\n";
  files.insert(files.begin() + 5, v.files / "good_page.pdf");
  files.insert(files.begin() + 12, v.files / "good_notes.txt");
  files.push_back(v.files / "gone.txt");

  // A page past its time bound keeps its text without its image (a test's bound is short).
  setenv("VANTREL_PAGE_TIME_LIMIT", "5", 1);
  const auto began = std::chrono::steady_clock::now();
  auto started = importing::spawn_batch_import(*v.app, *v.state, batch_of(files));
  ASSERT_TRUE(started.ok()) << started.error();
  fs::remove(v.files / "gone.txt");
  const bool ended = v.app->wait_end(std::chrono::seconds(240));
  unsetenv("VANTREL_PAGE_TIME_LIMIT");
  ASSERT_TRUE(ended) << "the batch did not end";
  const auto took = std::chrono::steady_clock::now() - began;

  std::map<std::string, std::size_t> per_file;
  const std::set<std::string> last_stages{"completed", "needs_attention", "failed", "cancelled"};
  for (std::uint64_t i = 0; i < files.size(); ++i) {
    const auto events = v.app->of_item(i);
    const std::string name = files[i].filename().string();
    ASSERT_FALSE(events.empty()) << name;
    EXPECT_TRUE(last_stages.count(events.back()["stage"].get<std::string>())) << name << ": "
                                                                              << events.back().dump();
    std::size_t ends = 0;
    for (const auto& e : events)
      if (last_stages.count(e["stage"].get<std::string>())) ++ends;
    EXPECT_EQ(ends, 1u) << name << " has more than one outcome";
    // A long document's page events are thinned out: a few hundred at most, whatever its pages.
    EXPECT_LE(events.size(), 260u) << name;
    per_file[name] = events.size();
  }
  EXPECT_GE(per_file["empty_pages.pdf"], 100u);  // its progress is still shown
  const Json end = v.app->end_event();
  EXPECT_EQ(end["stage"], "batch_completed");
  EXPECT_EQ(end["summary"]["succeeded"].get<std::uint64_t>() +
                end["summary"]["needs_attention"].get<std::uint64_t>() +
                end["summary"]["failed"].get<std::uint64_t>(),
            files.size())
      << end.dump();
  const Json gone = v.app->of_item(files.size() - 1).back();
  EXPECT_EQ(gone["error_kind"], "import.file_gone") << gone.dump();
  auto docs = db::list_documents(v.db, "case_1");
  ASSERT_TRUE(docs.ok()) << docs.error();
  std::set<std::string> titles;
  for (const auto& d : *docs) titles.insert(d.doc_title);
  EXPECT_TRUE(titles.count("good_page")) << "the good PDF was not stored";
  EXPECT_TRUE(titles.count("good_notes")) << "the good text was not stored";
  EXPECT_EQ(titles.count("empty_pages"), 1u);
  EXPECT_LT(took, std::chrono::seconds(200));
}

}  // namespace
