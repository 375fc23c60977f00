// The note an export leaves in its folder: what it wrote, with its digest, kept for every export
// into the folder (also at once), and never written over a manifest that is not the program's.
#include "files/export_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "../db/support/db_test_env.h"
#include "common/json.h"
#include "files/file_ops.h"

namespace {

namespace fs = std::filesystem;

common::Json manifest_of(const fs::path& folder) {
  std::ifstream in(folder / std::string(files::kExportManifestName));
  return common::Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
}

TEST(ExportManifest, EveryExportIntoAFolderIsNotedWithItsDigest) {
  db_test::TempDir d;
  const fs::path dir = d.path();
  std::vector<std::thread> exports;
  for (int i = 0; i < 8; ++i) {
    exports.emplace_back([&, i] {
      const fs::path f = dir / ("稿" + std::to_string(i) + ".docx");
      std::ofstream(f) << "export " << i;
      files::record_export(f);
    });
  }
  for (auto& t : exports) t.join();
  auto m = manifest_of(dir);
  ASSERT_EQ(m["exports"].size(), 8u);
  EXPECT_EQ(m["exports"]["稿3.docx"]["sha256"], *files::sha256_file_hex(dir / "稿3.docx"));

  // A file that is gone leaves the manifest at the next export; the reply names what was written.
  fs::remove(dir / "稿0.docx");
  std::ofstream(dir / "paper.tex") << "tex";
  std::ofstream(dir / "paper.bib") << "bib";
  files::record_export_reply(common::Json{{"output_path", (dir / "paper.tex").string()},
                                          {"bib_path", (dir / "paper.bib").string()}},
                             (dir / "asked.tex").string());
  m = manifest_of(dir);
  EXPECT_FALSE(m["exports"].contains("稿0.docx"));
  EXPECT_TRUE(m["exports"].contains("paper.tex"));
  EXPECT_TRUE(m["exports"].contains("paper.bib"));
  EXPECT_FALSE(m["exports"].contains("asked.tex"));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(ExportManifest, AManifestThatIsNotTheProgramsIsLeftAlone) {
  db_test::TempDir d;
  const fs::path manifest = d.path() / std::string(files::kExportManifestName);
  std::ofstream(manifest) << "[1, 2";
  std::ofstream(d.path() / "x.docx") << "x";
  files::record_export(d.path() / "x.docx");
  std::ifstream in(manifest);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[1, 2");
  files::record_export(d.path() / "missing.docx");  // nothing to note
}

}  // namespace
