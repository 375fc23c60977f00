// Page images: confinement to the vault root, the accepted types, and the page lookup.
#include <gtest/gtest.h>

#include <filesystem>

#include "../db/support/case_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "pages/page_image.h"

namespace {

namespace fs = std::filesystem;
using db_test::write_file;

// Checks how a page's picture is found and served: a stored relative path is resolved inside the
// vault root, its type is checked and its bytes come back as a data URL. One fixture lays out a
// real folder tree with links and neighbours outside the root, and a table of paths runs against
// it. The page lookup is tested apart, on a database alone, and needs no picture on disk.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

struct VaultFiles {
  // Must stay above root: members are initialised in the order of declaration, and root is built
  // from dir.path().
  db_test::TempDir dir;
  fs::path root = dir.path() / "vault";
  VaultFiles() {
    write_file(root / "out" / "p1.png", kPng);
    // Its content does not matter; it makes the folder a exist, so that a/../b/p1.jpg can be
    // walked.
    write_file(root / "a" / "x.txt", "");
    write_file(root / "b" / "p1.jpg", "jpg");
    write_file(root / "P1.JPEG", "jpeg");
    write_file(root / "p1.gif", "gif");
    write_file(root / "noext", "x");
    write_file(root / "empty.png", "");
    write_file(root / "scan.dat", "dat");
    write_file(root / "photo.webp", "webp");
    write_file(dir.path() / "outside.png", kPng);
    // The folder's name begins with the root's own name. A check that compared paths as plain
    // strings would take it to be inside the vault.
    write_file(dir.path() / "vault-sibling" / "s.png", kPng);
    fs::create_symlink(dir.path() / "outside.png", root / "link_out.png");
    // The link is named .png but leads to a .dat file inside the root. It is refused as .dat, so
    // the type comes from the resolved file and not from the name asked for.
    fs::create_symlink(root / "scan.dat", root / "link_in.png");
  }
  common::Result<std::string> read(const std::string& rel) const {
    return pages::read_image_as_data_url(root, rel);
  }
};

TEST(PageImage, DataUrlsAndRefusals) {
  VaultFiles v;
  struct Case {
    std::string rel;
    bool ok;
    std::string want;  // the data URL's start, or the error's kind (its field "path" is `rel`)
  };
  // A path that leaves the root is reported as outside only when its target exists; ../missing.png
  // is simply missing. Leaving and coming back, or passing through a/.., is judged by where the
  // path ends. An empty file is still a picture, with nothing after the comma.
  const Case cases[] = {
      {"out/p1.png", true, "data:image/png;base64,iVBORw0KGgpyZXN0"},
      {"/etc/hosts", false, "pages.image_absolute_path"},
      {"../outside.png", false, "pages.image_outside_library"},
      {"../missing.png", false, "pages.image_missing"},
      {"../vault-sibling/s.png", false, "pages.image_outside_library"},
      {"a/../b/p1.jpg", true, "data:image/jpeg;base64,anBn"},
      {"link_out.png", false, "pages.image_outside_library"},
      {"link_in.png", false, "不支持的图像格式: .dat"},
      {"P1.JPEG", true, "data:image/jpeg;base64,anBlZw=="},
      {"photo.webp", true, "data:image/webp;base64,d2VicA=="},
      {"p1.gif", false, "不支持的图像格式: .gif"},
      {"noext", false, "不支持的图像格式: ."},
      {"empty.png", true, "data:image/png;base64,"},
      {"out/missing.png", false, "pages.image_missing"},
      // No path names no picture, never the library folder itself.
      {"", false, "pages.no_image"},
  };
  for (const auto& c : cases) {
    auto r = v.read(c.rel);
    // Stops the test when the outcome is the wrong way round, before the lines below read a value
    // or an error that is not there.
    ASSERT_EQ(r.ok(), c.ok) << c.rel << ": " << (r.ok() ? *r : r.error());
    // Rows starting with "pages." name an error kind and are checked with the path as given. The
    // unsupported formats are compared by their whole message instead, as the data URLs are.
    if (!r.ok() && c.want.starts_with("pages.")) {
      EXPECT_KIND(r, c.want, {{"path", c.rel}}) << c.rel;
    } else {
      EXPECT_EQ(r.ok() ? *r : r.error(), c.want) << c.rel;
    }
  }
}

TEST(PageImage, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = pages::PageImageError;
  check_error_kinds([](K k, const common::ErrorFields& f) { return pages::page_image_error(k, f); },
                    left);
}

TEST(PageImage, ResolvesToTheCanonicalPath) {
  VaultFiles v;
  auto p = pages::resolve_vault_image_path(v.root, "a/../b/p1.jpg");
  ASSERT_TRUE(p.ok()) << p.error();
  // The expected path is made canonical too, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(*p, fs::canonical(v.root / "b" / "p1.jpg"));
  const fs::path nope = v.dir.path() / "nope";
  auto missing_root = pages::resolve_vault_image_path(nope, "x.png");
  ASSERT_FALSE(missing_root.ok());
  EXPECT_EQ(missing_root.error().rfind("无法定位文献库根目录: ", 0), 0u);
  EXPECT_KIND(missing_root, "pages.library_root_unreachable", {{"path", nope.string()}});
  EXPECT_FALSE(common::error_field(missing_root.failure().kind.fields, "detail").empty());
}

TEST(PageImage, PageLookup) {
  db_test::CaseDb db;
  db.add_case("case_1");
  db.exec(
      "INSERT INTO pages (id, case_id, image_rel_path, reading_direction) VALUES "
      "('p1', 'case_1', 'out/p1.png', 'vertical_rl'), ('p2', 'case_1', NULL, 'ltr')");
  auto r = pages::get_page_image_and_dir(db.path(), "case_1", "p1");
  ASSERT_TRUE(r.ok()) << r.error();
  // The path is returned as stored: this test creates no such file, so the lookup does not check
  // the disk.
  EXPECT_EQ(r->image_rel_path, "out/p1.png");
  EXPECT_EQ(r->reading_direction, "vertical_rl");
  // Another project's page, or one deleted: its own kind, not the database's "no rows".
  auto other = pages::get_page_image_and_dir(db.path(), "case_2", "p1");
  ASSERT_FALSE(other.ok());
  EXPECT_KIND(other, "pages.page_not_found", {{"page_id", "p1"}});
  EXPECT_EQ(other.error().find("Query returned no rows"), std::string::npos) << other.error();
  // A page stored without a picture (a text's or a recording's).
  db.exec("INSERT INTO pages (id, case_id, image_rel_path) VALUES ('p3', 'case_1', '')");
  // NULL (p2) and an empty string (p3) both mean no picture. The kind is the one an empty path
  // gets when read, but here its field is the page's id.
  for (const char* id : {"p2", "p3"}) {
    auto none = pages::get_page_image_and_dir(db.path(), "case_1", id);
    ASSERT_FALSE(none.ok()) << id;
    EXPECT_KIND(none, "pages.no_image", {{"page_id", id}});
  }
}

}  // namespace
