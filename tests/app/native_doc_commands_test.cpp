// `read_doc_native_original` through the dispatcher, on a real AppState, database and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/expect_kind.h"
#include "app/dispatch.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ReplyProbe;
using testing_support::TempDir;

// Sixty-four hex digits stored as file_hash for each raw file in these tests. add_original does
// not compute it from the bytes, and cuts its first 12 characters, "0123456789ab", for the folder
// name, so the row and the path on disk must both come from this one value.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Member order matters: app is built from vault_dir.path(), so vault_dir has to be declared first,
// and app is then destroyed before the directory object it works in.
struct NativeDocCommandsEnv {
  TempDir vault_dir;
  FakeApp app{vault_dir.path()};

  NativeDocCommandsEnv() {
    // copy_file does not make parent folders, so core must exist first. Both calls throw on
    // failure, which fails the test inside the constructor.
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    // EXPECT, because a gtest ASSERT returns from the function and cannot be used in a
    // constructor. The schema has to be in place before the first exec.
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault_dir.path()).ok());
    exec("INSERT INTO cases (id, name) VALUES ('case_a', '课题甲')");
  }
  // Opens a connection for this one call and lets it go on return, so none is held while a command
  // runs. A failed ASSERT leaves just this helper; the caller carries on.
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // A document whose original is a vault copy named `name` holding `bytes`.
  void add_original(const std::string& doc_id, const std::string& name, const std::string& bytes) {
    // Values are joined into the SQL unescaped, so doc_id and name must hold no single quote. The
    // raw file's id is derived: "doc_csv" gives "rf_doc_csv".
    exec("INSERT INTO raw_files (id, case_id, file_name, file_hash) VALUES ('rf_" + doc_id +
         "', 'case_a', '" + name + "', '" + kHash + "')");
    exec("INSERT INTO documents (id, case_id, raw_file_id, doc_title) VALUES ('" + doc_id +
         "', 'case_a', 'rf_" + doc_id + "', '" + name + "')");
    // For "名单.csv" this is sources/case_a/0123456789ab/名单.csv beside the database. Project,
    // shortened hash and name must agree with the rows above, or the command would look elsewhere.
    const fs::path p = app.app_state().get_db_path().parent_path() / "sources" / "case_a" /
                       std::string(kHash).substr(0, 12) / name;
    // An ofstream makes no folders and fails silently without them. The temporary stream closes at
    // the end of its statement, so the bytes are on disk before a command reads them.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // dispatch says whether it took the command; the answer itself arrives through the probe, which
  // must live until wait returns.
  Answer call(common::Json args) {
    ReplyProbe probe;
    EXPECT_TRUE(app::dispatch(app, "read_doc_native_original", std::move(args), probe.reply()));
    Answer a = probe.wait();
    EXPECT_TRUE(a.answered);
    return a;
  }
};

TEST(ReadDocNativeOriginalCommand, AnswersTheSheetPayload) {
  NativeDocCommandsEnv env;
  env.add_original("doc_csv", "名单.csv", "姓名,年龄\n张三,30\n");
  const Answer a = env.call({{"caseId", "case_a"}, {"docId", "doc_csv"}});
  ASSERT_TRUE(a.ok) << a.text;
  const auto j = common::OJson::parse(a.text);
  EXPECT_EQ(j["kind"], "spreadsheet");
  EXPECT_EQ(j["file_name"], "名单.csv");
  EXPECT_EQ(j["ext"], "csv");
  EXPECT_EQ(j["encoding_label"], "UTF-8");
  EXPECT_TRUE(j["docx_base64"].is_null());
  // Cells stay text, so 30 comes back as the string "30", and the closing newline adds no empty
  // third row.
  EXPECT_EQ(j["sheets"][0]["rows"], common::OJson::parse(R"([["姓名","年龄"],["张三","30"]])"));
  // The keys come in the payload's own order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kind", "file_name", "ext", "file_size", "encoding_label",
                                      "docx_base64", "text_content", "line_count", "sheets",
                                      "media_type", "media_base64"}));
}

TEST(ReadDocNativeOriginalCommand, ErrorsPassThroughUnchanged) {
  NativeDocCommandsEnv env;
  // The row and the file both exist, so the refusal can come from the format alone.
  env.add_original("doc_pdf", "scan.pdf", "%PDF-1.4");
  Answer a = env.call({{"caseId", "case_a"}, {"docId", "doc_pdf"}});
  EXPECT_FALSE(a.ok);
  EXPECT_KIND(a, "native_doc.not_native", {{"ext", "pdf"}});

  a = env.call({{"caseId", "case_a"}, {"docId", "nope"}});
  EXPECT_FALSE(a.ok);
  EXPECT_KIND(a, "db.no_rows");
  // rfind with position 0 matches at the start or not at all, so this is a prefix test; what
  // follows the colon is left open.
  EXPECT_EQ(a.text.rfind("无法查询文献原件记录: ", 0), 0u) << a.text;
}

TEST(ReadDocNativeOriginalCommand, ArgumentErrorsNameTheKey) {
  NativeDocCommandsEnv env;
  Answer a = env.call({{"caseId", "case_a"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("docId"), std::string::npos) << a.text;
  // A number where text is expected must be refused by naming caseId, the key at fault.
  a = env.call({{"caseId", 7}, {"docId", "d"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("caseId"), std::string::npos) << a.text;
}

}  // namespace
