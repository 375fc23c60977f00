// Review records, entity scope, case reports, region OCR and the model probe through the
// dispatcher, with the real sidecar runtime where one is run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/expect_kind.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "proc_util/process.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

// Gives each test a fresh vault directory with a seeded database, sends commands by name with JSON
// arguments, and compares the answer text or error kind with fixed values. Tests share no records,
// but calls within one test build on each other, since later ones reuse ids and state left by
// earlier ones. The OCR test also builds a PDF by hand and renders it to an image before asking
// for text. `vault_dir` is declared first because the app and the path are initialised from it,
// and it is therefore destroyed last.
struct ReviewCommandsEnv {
  TempDir vault_dir;
  FakeApp app{vault_dir.path()};
  fs::path vault = vault_dir.path();

  ReviewCommandsEnv() {
    fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / "core", vault / "core",
             fs::copy_options::recursive);
    // The schema has to exist before the inserts below. A constructor cannot use the ASSERT
    // macros, which return from the enclosing function, so a failure here is recorded and setup
    // goes on.
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault).ok());
    // Later expectations rest on these rows: one event, whose summary holds a percent sign, two
    // documents, and an anomaly inserted without evidence references.
    exec(R"SQL(
      INSERT INTO cases (id, name) VALUES ('case_a', '课题');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_a', '访谈'), ('d2', 'case_a', '引文');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_a', 'd1', 1);
      INSERT INTO entities_events (id, case_id, event_date_sort, event_title, event_summary, involved_persons, doc_id, page_id, block_id)
        VALUES ('e1', 'case_a', '2020-01-01', '访谈', '100% 完成', '["张伟"]', 'd1', 'p1', 'b1');
      INSERT INTO case_anomalies (id, case_id, anomaly_type, title, description) VALUES
        ('a1', 'case_a', 'date_conflict', '日期冲突', '两处日期不一致');
    )SQL");
  }
  // A failed ASSERT returns from this helper only; the calling test keeps running.
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  Answer call(const std::string& name, Json args) {
    return testing_support::call(app, name, std::move(args), std::chrono::seconds(120));
  }
};

TEST(ReviewCommands, RecordsAnswerTheirRecords) {
  ReviewCommandsEnv env;
  Answer a = env.call("list_anomalies", {{"caseId", "case_a"}, {"status", "all"}});
  ASSERT_TRUE(a.ok) << a.text;
  // The seeded anomaly names no evidence, yet the field must come back as an empty array rather
  // than null.
  EXPECT_EQ(Json::parse(a.text)[0]["evidence_refs"], Json::array());
  a = env.call("update_anomaly", {{"id", "a1"}, {"status", "confirmed"}, {"lawyerNote", "已核"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Json::parse(a.text)["status"], "confirmed");
  a = env.call("update_anomaly", {{"id", "a1"}, {"status", "done"}});
  EXPECT_KIND(a, "review.bad_anomaly_status", {{"status", "done"}});
  EXPECT_EQ(a.text, "非法异常项状态: done");

  a = env.call("get_case_timeline",
               {{"caseId", "case_a"}, {"eventType", nullptr}, {"personName", "%"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Json::parse(a.text).size(), 1u);

  a = env.call("upsert_manual_person",
               {{"caseId", "case_a"}, {"name", "张伟"}, {"personRole", "plaintiff"}});
  ASSERT_TRUE(a.ok) << a.text;
  Json p = Json::parse(a.text);
  std::vector<std::string> keys;
  // Parsed a second time as `OJson` because the check covers the order of the keys in the answer,
  // not just their presence. Adding or moving a field means changing this list.
  const auto ordered = common::OJson::parse(a.text);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "id_card_or_code", "person_role",
                                            "counterclaim_role", "appellate_role", "contact_info",
                                            "first_seen_doc_id", "first_seen_doc_title",
                                            "is_our_client", "role_locked"}));
  a = env.call("update_person_role",
               {{"caseId", "case_a"}, {"personId", p["id"]}, {"personRole", "excluded"}});
  EXPECT_EQ(a.text, "null");
  a = env.call("toggle_person_client",
               {{"caseId", "case_a"}, {"personId", p["id"]}, {"isOurClient", false}});
  EXPECT_EQ(a.text, "false");
  a = env.call("unlock_person_role", {{"caseId", "case_a"}, {"personId", p["id"]}});
  EXPECT_EQ(a.text, "null");
  // The identical call has just succeeded, so this one shows that a repeated unlock is answered as
  // person not found, with the id in both kind and text.
  a = env.call("unlock_person_role", {{"caseId", "case_a"}, {"personId", p["id"]}});
  EXPECT_KIND(a, "review.person_not_found", {{"id", p["id"].get<std::string>()}});
  EXPECT_EQ(a.text, "未找到对应学者/主体记录: " + p["id"].get<std::string>());
}

TEST(ReviewCommands, EntityScopeRunsTheRealExtractionAndReportsAreWritten) {
  ReviewCommandsEnv env;
  // Three ids are sent but only d1 and d2 were seeded, so the count is 2: the unknown d9 is passed
  // over without failing the call. The spaces around the status are tolerated too.
  Answer a =
      env.call("set_document_entity_scope",
               {{"caseId", "case_a"}, {"docIds", {"d1", "d2", "d9"}}, {"status", " excluded "}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"updated":2})");

  for (const std::string fmt : {"docx", "md", "csv"}) {
    const auto out = env.vault / ("timeline." + fmt);
    a = env.call("export_case_report", {{"req",
                                         {{"case_id", "case_a"},
                                          {"report", "timeline"},
                                          {"format", fmt},
                                          {"output_path", out.string()}}}});
    ASSERT_TRUE(a.ok) << a.text;
    Json r = Json::parse(a.text);
    // The single seeded event still counts, although its document d1 was excluded from entity
    // scope above.
    EXPECT_EQ(r["row_count"], 1);
    // The reported size is compared with the file on disk, so the file must be completely written
    // when the answer arrives.
    EXPECT_EQ(r["size_bytes"], fs::file_size(out));
  }
  a = env.call("export_case_report", {{"req",
                                       {{"case_id", "case_a"},
                                        {"report", "dossier"},
                                        {"format", "csv"},
                                        {"output_path", (env.vault / "d.csv").string()}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("导出失败: ")) << a.text;
  EXPECT_FALSE(a.kind.empty()) << a.text;
}

bool have_tools() {
  for (const char* tool : {"pdftoppm", "tesseract"}) {
    proc_util::Command c;
    c.program = tool;
    c.args = {"-v"};
    c.in = proc_util::Stdio::kNull;
    c.out = c.err = proc_util::Stdio::kPipe;
    // Only whether the tool could be run matters here; its exit status is not examined.
    if (!proc_util::run(c).ok()) return false;
  }
  return true;
}

// A one-page PDF with a large title line and a smaller line below it.
std::string title_pdf() {
  // An object's number is its index plus one. The references to 4 and 5 therefore hold only while
  // the content stream is pushed next and the font after it.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>"};
  // PDF heights count from the bottom of the 400-point page: the title's baseline at 320 lies 20%
  // down from the top, the small line's at 120 lies 70% down.
  const std::string stream =
      "BT /F1 36 Tf 40 320 Td (QUARTERLY FIELD REPORT) Tj ET "
      "BT /F1 14 Tf 40 120 Td (appendix notes below the fold) Tj ET";
  objs.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                 "\nendstream");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // Taken before the object is appended, so it is the byte where the object starts; the first is
    // 9, just past the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, which the ten-digit offset and the space
    // before the newline provide.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(ReviewCommands, RegionOcrReadsThePageTitle) {
  if (!have_tools()) GTEST_SKIP() << "pdftoppm or tesseract missing";
  ReviewCommandsEnv env;
  fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / "engines", env.vault / "engines",
           fs::copy_options::recursive);
  fs::create_directories(env.vault / "pages");
  // The temporary stream closes at the end of this statement, so the whole PDF is on disk before
  // pdftoppm opens it.
  std::ofstream(env.vault / "pages/title.pdf", std::ios::binary) << title_pdf();
  proc_util::Command c;
  c.program = "pdftoppm";
  // With `-singlefile` no page number is added to the output name, giving the `page1.png` that the
  // row below refers to.
  c.args = {"-png",
            "-r",
            "150",
            "-singlefile",
            (env.vault / "pages/title.pdf").string(),
            (env.vault / "pages/page1").string()};
  c.in = proc_util::Stdio::kNull;
  c.out = c.err = proc_util::Stdio::kPipe;
  auto rendered = proc_util::run(c);
  ASSERT_TRUE(rendered.ok() && rendered->status.success());
  env.exec(
      "INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path) VALUES "
      "('p9', 'case_a', 'd1', 9, 'pages/page1.png')");
  // The region is the full width and the top 40% of the page, which takes in the title at 20% and
  // leaves out the line at 70%.
  Answer a = env.call(
      "ocr_cropped_page_region",
      {{"req", {{"case_id", "case_a"}, {"page_id", "p9"}, {"norm_rect", {0.0, 0.0, 1.0, 0.4}}}}});
  ASSERT_TRUE(a.ok) << a.text;
  Json r = Json::parse(a.text);
  ASSERT_EQ(r["ok"], true) << a.text;
  EXPECT_EQ(r["engine"], "tesseract");
  const std::string text = r["text"];
  EXPECT_NE(text.find("QUARTERLY"), std::string::npos) << text;
  EXPECT_NE(text.find("REPORT"), std::string::npos) << text;
  // Without this check, reading the whole page instead of the crop would also pass.
  EXPECT_EQ(text.find("appendix"), std::string::npos) << text;

  // Three numbers instead of four make the command itself fail, with the field named in the text.
  a = env.call(
      "ocr_cropped_page_region",
      {{"req", {{"case_id", "case_a"}, {"page_id", "p9"}, {"norm_rect", {0.0, 0.0, 1.0}}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("norm_rect"), std::string::npos) << a.text;
}

TEST(ReviewCommands, ModelProbeWithoutAServerStillAnswers) {
  ReviewCommandsEnv env;
  // No model server is expected on this local port. The failed probe is a result, not a command
  // error: the call succeeds and its body says `ok` is false.
  Answer a = env.call(
      "test_model_profile",
      {{"req",
        {{"base_url", "http://127.0.0.1:9/v1"}, {"vlm_model", "v"}, {"test_vision", false}}}});
  ASSERT_TRUE(a.ok) << a.text;
  Json r = Json::parse(a.text);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["allowed_security_levels"][0], "local_only");
  // Leaving out the model name, by contrast, fails the command.
  a = env.call("test_model_profile", {{"req", {{"base_url", "http://127.0.0.1:9/v1"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("vlm_model"), std::string::npos) << a.text;
}

}  // namespace
