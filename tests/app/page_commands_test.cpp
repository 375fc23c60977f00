// The reader's page commands through the dispatcher, on a real AppState, database and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "../support/expect_kind.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// Seeds one project with one document, one page and one block, plus the image file the page row
// points to. vault_dir comes before app because app is built from its path.
struct PageCommandsEnv {
  TempDir vault_dir;
  FakeApp app{vault_dir.path()};

  PageCommandsEnv() {
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    // The constructor cannot use ASSERT, which returns from the function, so a schema failure is
    // recorded here and the inserts that follow fail in turn.
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault_dir.path()).ok());
    // One call runs several statements, parents before children: project, document, page, block.
    // Page p1 is the document's sole page, which the request for page 7 below relies on.
    exec(R"SQL(
      INSERT INTO cases (id, name) VALUES ('case_a', '课题甲');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_a', '文献');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path, width, height, orientation)
        VALUES ('p1', 'case_a', 'd1', 1, 'out/p1.png', 10, 20, 0);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text)
        VALUES ('b1', 'case_a', 'd1', 'p1', 0, 'verbatim_text', '原文');
    )SQL");
    fs::create_directories(vault_dir.path() / "out");
    // Three plain bytes, not a decodable picture: 50 4E 47 in hex, which base64 turns into "UE5H".
    // The command therefore has to encode the file as it stands.
    std::ofstream(vault_dir.path() / "out" / "p1.png", std::ios::binary) << "PNG";
  }
  // ASSERT works here because the function returns void, but it ends this helper alone, not the
  // test that called it.
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  Answer call(const std::string& name, common::Json args) {
    return testing_support::call(app, name, std::move(args));
  }
};

TEST(PageCommands, PageImage) {
  PageCommandsEnv env;
  Answer a = env.call("read_page_image_data_url", {{"imageRelPath", "out/p1.png"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::Json::parse(a.text), "data:image/png;base64,UE5H");
  // A relative path that climbs out of the vault must be refused; which error it gives is left
  // open. The absolute path below has its own kind and hands the path back as a field.
  a = env.call("read_page_image_data_url", {{"imageRelPath", "../../etc/passwd"}});
  EXPECT_FALSE(a.ok);
  a = env.call("read_page_image_data_url", {{"imageRelPath", "/etc/passwd"}});
  EXPECT_KIND(a, "pages.image_absolute_path", {{"path", "/etc/passwd"}});
}

TEST(PageCommands, PageEditAndTranslations) {
  PageCommandsEnv env;
  // Page 7 of a one-page document is not an error: the reply is page 1, as seq_page_num shows.
  Answer a =
      env.call("get_document_page", {{"caseId", "case_a"}, {"docId", "d1"}, {"seqPageNum", 7}});
  ASSERT_TRUE(a.ok) << a.text;
  auto page = common::OJson::parse(a.text);
  EXPECT_EQ(page["seq_page_num"], 1);
  EXPECT_EQ(page["blocks"][0]["content_text"], "原文");
  EXPECT_TRUE(page["pending_verifications"].is_array());

  // Append keeps the old text and sets the new text after a blank line: "原文" and "补充" become
  // "原文\n\n补充". The reply already carries the changed page, so no second read is needed.
  a = env.call("update_page_verbatim_block",
               {{"caseId", "case_a"}, {"pageId", "p1"}, {"mode", "append"}, {"text", "补充"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::OJson::parse(a.text)["blocks"][0]["content_text"], "原文\n\n补充");

  a = env.call("get_page_translations",
               {{"caseId", "case_a"}, {"pageId", "p1"}, {"targetLang", "ZH"}});
  ASSERT_TRUE(a.ok) << a.text;
  // Comparing the whole text pins the key order too. "ZH" comes back as "zh", and items is empty
  // although the page has a block, since nothing has been translated yet.
  EXPECT_EQ(
      a.text,
      R"({"case_id":"case_a","page_id":"p1","target_lang":"zh","cached":false,"complete":false,"model_used":null,"items":[]})");
  a = env.call("get_page_translations",
               {{"caseId", "case_a"}, {"pageId", "p1"}, {"targetLang", "de"}});
  EXPECT_KIND(a, "translate.unsupported_language", {{"lang", "de"}});
  a = env.call("get_document_page", {{"caseId", "case_a"}, {"docId", "d1"}});
  EXPECT_FALSE(a.ok);  // seqPageNum is required
}

TEST(PageCommands, VerdictOnAPageItem) {
  PageCommandsEnv env;
  // Added here and not in the fixture, so the other tests work on a page without a waiting item.
  env.exec(
      "INSERT INTO pending_verifications (id, case_id, doc_id, page_id, item_category, status) "
      "VALUES ('v1', 'case_a', 'd1', 'p1', 'low_confidence', 'pending')");
  Answer a = env.call("update_pending_verification", {{"id", "v1"}, {"status", "confirmed"}});
  ASSERT_TRUE(a.ok) << a.text;
  const auto item = common::OJson::parse(a.text);
  EXPECT_EQ(item["status"], "confirmed");
  // The request gave no note, and the reply shows that as an explicit null.
  EXPECT_TRUE(item["lawyer_note"].is_null());
  // Reads the page again to show that the verdict was stored. The confirmed item stays in
  // pending_verifications with its new status instead of dropping out of the list.
  a = env.call("get_document_page", {{"caseId", "case_a"}, {"docId", "d1"}, {"seqPageNum", 1}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(common::OJson::parse(a.text)["pending_verifications"][0]["status"], "confirmed");
}

}  // namespace
