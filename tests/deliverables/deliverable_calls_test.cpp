// File names of Word exports, and the runner's long standard error.
#include "deliverables/deliverable_calls.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sidecar/cli_call.h"
#include "../sidecar/sidecar_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(DeliverableFileStem, NamingRule) {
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

TEST(ClaimExportFileName, FirstFreeNumberAndAClaimOnIt) {
  TempDir dir;
  auto a = deliverables::claim_export_file_name(dir.path(), "s");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->claimed);
  EXPECT_EQ(a->path, dir.path() / "s.docx");
  std::ofstream(dir.path() / "s_3.docx");
  auto b = deliverables::claim_export_file_name(dir.path(), "s");
  EXPECT_EQ(b->path, dir.path() / "s_2.docx");
  auto c = deliverables::claim_export_file_name(dir.path(), "s");
  EXPECT_EQ(c->path, dir.path() / "s_4.docx");
  // A dangling link is a taken name: nothing is written through it.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "l.docx");
  EXPECT_EQ(deliverables::claim_export_file_name(dir.path(), "l")->path, dir.path() / "l_2.docx");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  auto missing = deliverables::claim_export_file_name(dir.path() / "absent", "s");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->claimed);
  EXPECT_EQ(missing->path, dir.path() / "absent" / "s.docx");
}

TEST(CliCall, LongStandardErrorKeepsItsLast64KiBBehindAMark) {
  SidecarVault v;
  auto app = v.app();
  auto r = sidecar::run_academic_cli_json(*app, {"flood"}, std::nullopt, "标签");
  ASSERT_FALSE(r.ok());
  const std::string& e = r.error();
  EXPECT_TRUE(e.starts_with("标签: \u2026")) << e.substr(0, 40);
  EXPECT_TRUE(e.ends_with("RuntimeError: 最后一行")) << e.substr(e.size() - 40);
  EXPECT_LE(e.size(), 64u * 1024 + 32);
  EXPECT_GT(e.size(), 60u * 1024);
  auto small = sidecar::run_academic_cli_json(*app, {"fail", "1", " 短 "}, std::nullopt, "标签");
  EXPECT_EQ(small.error(), "标签: 短");
}

}  // namespace
