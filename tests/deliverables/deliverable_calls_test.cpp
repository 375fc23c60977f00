// File names of Word exports, and the runner's long standard error.
#include "deliverables/deliverable_calls.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../sidecar/sidecar_fixture.h"
#include "../support/expect_kind.h"
#include "sidecar/cli_call.h"
#include "study/academic_call.h"

namespace {

namespace fs = std::filesystem;

TEST(DeliverableFileStem, NamingRule) {
  // Both members are std::string because one title holds a NUL, at which a plain C string would
  // end.
  struct Case {
    std::string title;
    std::string want;
  } cases[] = {
      {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"综述 v1.2 (终稿)", "综述 v1.2 (终稿)"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(10, ' ') + std::string(50, 'y'), std::string(38, 'y')},
      {"", "学术文稿"},
      {" \u3000 ", "学术文稿"},
      {"???", "___"},
      {"a\tb\nc", "a_b_c"},
      {std::string("a") + '\0' + "b", "a_b"},
      {"\xc2\x85x", "_x"},
      {std::string(47, 'z') + "中文", std::string(47, 'z') + "中"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deliverables::deliverable_file_stem(c.title), c.want) << c.title;
}

// The numbering starts at 2 and takes the first gap. With s.docx claimed and s_3.docx made by
// hand, the calls give s_2 and then s_4.
TEST(ClaimExportFileName, FirstFreeNumberAndAClaimOnIt) {
  TempDir dir;
  auto a = deliverables::claim_export_file_name(dir.path(), "s");
  ASSERT_TRUE(a.ok());
  // The claim must itself occupy the name, since the next call for the same stem has to move on
  // although no export has written anything.
  EXPECT_TRUE(a->claimed);
  EXPECT_EQ(a->path, dir.path() / "s.docx");
  // The temporary stream creates an empty file and closes it at the end of the statement.
  std::ofstream(dir.path() / "s_3.docx");
  auto b = deliverables::claim_export_file_name(dir.path(), "s");
  EXPECT_EQ(b->path, dir.path() / "s_2.docx");
  auto c = deliverables::claim_export_file_name(dir.path(), "s");
  EXPECT_EQ(c->path, dir.path() / "s_4.docx");
  // A dangling link is a taken name: nothing is written through it.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "l.docx");
  EXPECT_EQ(deliverables::claim_export_file_name(dir.path(), "l")->path, dir.path() / "l_2.docx");
  // fs::exists follows links, so it would report true here if the claim had created the link's
  // target.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // A folder that does not exist is no error: the caller gets the plain name, with claimed false
  // to tell that nothing holds it.
  auto missing = deliverables::claim_export_file_name(dir.path() / "absent", "s");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->claimed);
  EXPECT_EQ(missing->path, dir.path() / "absent" / "s.docx");
}

// A NUL would cut the file's name and the document's title short: refused by its kind before
// any place is claimed or the runner starts.
TEST(ExportMarkdownDeliverableDocx, ATitleWithANulIsRefusedByItsKind) {
  // Both ways of choosing the target are tried, the default folder and an explicit path, because
  // the title has to be refused in each. The explicit length 3 keeps the NUL and the b after it in
  // the title.
  SidecarVault v;
  auto app = v.app();
  TempDir out;
  for (const std::optional<std::string>& output :
       {std::optional<std::string>{},
        std::optional<std::string>((out.path() / "a.docx").string())}) {
    auto r = deliverables::export_markdown_deliverable_docx(*app, {.case_id = "case_a",
                                                                   .doc_kind = "memo",
                                                                   .title = std::string("a\0b", 3),
                                                                   .content_markdown = "# x",
                                                                   .output_path = output});
    EXPECT_KIND(r, "deliverables.title_nul", {});
    EXPECT_TRUE(r.error().starts_with("导出学术排版 Word 文档失败: ")) << r.error();
  }
  // An explicit path that had been claimed before the title check would leave a.docx here.
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// The end of the text is what must survive, since a Python traceback names its exception on the
// last line.
TEST(CliCall, LongStandardErrorKeepsItsLast64KiBBehindAMark) {
  SidecarVault v;
  auto app = v.app();
  auto r = study::run_academic_cli_json(*app, {"flood"}, std::nullopt, "标签");
  ASSERT_FALSE(r.ok());
  const std::string& e = r.error();
  EXPECT_TRUE(e.starts_with("标签: \u2026")) << e.substr(0, 40);
  EXPECT_TRUE(e.ends_with("RuntimeError: 最后一行")) << e.substr(e.size() - 40);
  // The 32 bytes leave room for the label, colon and ellipsis, which take 6 + 2 + 3 = 11. The
  // lower bound shows that the tail is not cut much shorter than the limit.
  EXPECT_LE(e.size(), 64u * 1024 + 32);
  EXPECT_GT(e.size(), 60u * 1024);
  // A short text is trimmed and gets no ellipsis.
  auto small = study::run_academic_cli_json(*app, {"fail", "1", " 短 "}, std::nullopt, "标签");
  EXPECT_EQ(small.error(), "标签: 短");
}

// The runner's reply carries the arguments and the standard input it received, so the test sees
// the call from the other side.
TEST(CliCall, DeliverableRunnerPutsTheFlagLastAndWritesThePayload) {
  SidecarVault v;
  auto app = v.app();
  auto r = deliverables::run_deliverable_cli_json(*app, "record", {"--case-id", "c1"},
                                                  common::Json{{"x", true}}, "导出失败");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> tail = {"record", "--case-id", "c1", "--config-stdin"};
  auto argv = (*r)["argv"].get<std::vector<std::string>>();
  // Only the last four arguments are compared; those before them start the runner and are not this
  // test's concern.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()), tail);
  EXPECT_EQ((*r)["stdin"], R"({"x":true})");
}

// The three replies are two values in a row, nothing at all, and a log line ahead of valid JSON.
// Both callers must refuse them with the same kind and step, though each words its message
// differently.
TEST(CliCall, ReplyThatIsNotExactlyOneJsonValue) {
  SidecarVault v;
  auto app = v.app();
  for (std::string reply : {"{\"a\":1}{\"b\":2}", "", "log line\n{\"a\":1}"}) {
    auto a = study::run_academic_cli_json(*app, {"reply", reply}, std::nullopt, "标签");
    ASSERT_FALSE(a) << reply;
    EXPECT_TRUE(a.error().starts_with("标签 JSON 解析失败: [json.exception.parse_error"))
        << a.error();
    EXPECT_EQ(a.error_kind(), "engine.unreadable_reply");
    EXPECT_EQ(common::error_field(a.failure().kind.fields, "step"), "标签");
    auto d = deliverables::run_deliverable_cli_json(*app, "reply", {reply}, common::Json::object(),
                                                    "标签");
    ASSERT_FALSE(d) << reply;
    EXPECT_TRUE(d.error().starts_with("标签（JSON 解析失败）: [json.exception.parse_error"))
        << d.error();
    EXPECT_EQ(d.error_kind(), "engine.unreadable_reply");
    EXPECT_EQ(common::error_field(d.failure().kind.fields, "step"), "标签");
    // The message must not quote the reply. An empty reply would be found at position 0 of any
    // text, so a control byte is looked for instead.
    EXPECT_EQ(d.error().find(reply.empty() ? "\x01" : reply), std::string::npos);
  }
}

// Ten MiB go each way, far more than a pipe holds at once, so a caller that moved only one
// buffer's worth would lose text or hang.
TEST(CliCall, LargeDocumentAndLargeReply) {
  SidecarVault v;
  auto app = v.app();
  common::Json payload = {{"text", std::string(10 << 20, 'x')}};
  auto r = deliverables::run_deliverable_cli_json(*app, "big", {}, payload, "标签");
  ASSERT_TRUE(r) << r.error().substr(0, 200);
  // The count covers the whole serialized payload, with its key and quotes, not just the 10 MiB of
  // text.
  EXPECT_EQ((*r)["n"], sidecar::config_text(payload).size());
  EXPECT_EQ((*r)["pad"].get_ref<const std::string&>().size(), std::size_t{10} << 20);
}

}  // namespace
