// Region OCR: the request, the script's command line, and how its answer is read.
#include "ai/region_ocr.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <limits>

#include "db/connection.h"
#include "db/schema.h"
#include "proc_util/process.h"
#include "proc_util/python_command.h"
#include "../sidecar/sidecar_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"

namespace {

using common::Json;

TEST(RegionOcrRequest, ReaderAndArguments) {
  // The corners are given as integers here and are read as floating-point numbers, and the missing
  // rotation becomes 0.
  auto r = ai::read_region_ocr_request(
      Json{{"case_id", "c"}, {"page_id", "p"}, {"norm_rect", {0, 0, 1, 1}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rotation_deg, 0);
  EXPECT_EQ(ai::crop_argument(r->norm_rect), "0.00000,0.00000,1.00000,1.00000");
  EXPECT_EQ(ai::crop_argument({0.1, 0.25, 0.5, 1.0}), "0.10000,0.25000,0.50000,1.00000");
  // The text has five decimals and is rounded, not cut: 1.123456 gives 1.12346, and 0.999996
  // becomes 1.00000. Values outside 0 to 1 are written as they are, because refusing them is a
  // separate step.
  EXPECT_EQ(ai::crop_argument({-0.5, 1.123456, 2, 0.999996}), "-0.50000,1.12346,2.00000,1.00000");

  struct Case {
    Json req;
    bool ok;
    // Compared only when the request is accepted; the refused cases carry 0 as a filler.
    int rotation;
  } cases[] = {
      {{{"case_id", "c"}, {"page_id", "p"}, {"norm_rect", {0, 0, 1}}}, false, 0},
      {{{"case_id", "c"}, {"page_id", "p"}, {"norm_rect", {0, 0, 1, "1"}}}, false, 0},
      {{{"case_id", "c"}, {"page_id", "p"}, {"norm_rect", {0, 0, 1, 1}}, {"rotation_deg", -90}},
       true,
       -90},
      {{{"case_id", "c"}, {"page_id", "p"}, {"norm_rect", {0, 0, 1, 1}}, {"rotation_deg", nullptr}},
       true,
       0},
      {{{"case_id", "c"}, {"page_id", "p"}, {"norm_rect", {0, 0, 1, 1}}, {"rotation_deg", 1.5}},
       false,
       0},
      {{{"case_id", "c"},
        {"page_id", "p"},
        {"norm_rect", {0, 0, 1, 1}},
        {"rotation_deg", 4294967296LL}},
       false,
       0},
      {{{"page_id", "p"}, {"norm_rect", {0, 0, 1, 1}}}, false, 0},
  };
  // A rectangle needs four numbers, so three of them, or a "1" as text, are refused. A null
  // rotation means 0, but 1.5 is refused, not rounded. 4294967296 is 2 to the power of 32 and
  // would turn into 0 if cut to 32 bits, so it has to be refused too.
  for (const auto& c : cases) {
    auto got = ai::read_region_ocr_request(c.req);
    ASSERT_EQ(got.ok(), c.ok) << c.req.dump();
    if (got.ok()) {
      EXPECT_EQ(got->rotation_deg, c.rotation);
    }
  }
  // Only the exact word "off" is replaced, by "auto". "Off" and other engine names are passed on
  // unchanged.
  EXPECT_EQ(ai::ocr_engine_argument("off"), "auto");
  EXPECT_EQ(ai::ocr_engine_argument("Off"), "Off");
  EXPECT_EQ(ai::ocr_engine_argument("apple_vision"), "apple_vision");
}

TEST(RegionOcrResult, LenientMapping) {
  struct Case {
    std::string answer, want;
  } cases[] = {
      {R"({"ok":true,"engine":"tesseract","text":"字","mean_confidence":1,"char_count":1,"error":null,"x":2})",
       R"({"ok":true,"engine":"tesseract","text":"字","mean_confidence":1.0,"char_count":1,"error":null})"},
      {R"({"char_count":12.0})",
       R"({"ok":false,"engine":"none","text":"","mean_confidence":0.0,"char_count":0,"error":null})"},
      {R"({"char_count":-1,"ok":"yes","error":"坏"})",
       R"({"ok":false,"engine":"none","text":"","mean_confidence":0.0,"char_count":0,"error":"坏"})"},
      {R"([1,2])",
       R"({"ok":false,"engine":"none","text":"","mean_confidence":0.0,"char_count":0,"error":null})"},
  };
  // Reading never fails: a field that is missing or of the wrong type takes its default, and
  // unknown ones are dropped. A confidence of 1 becomes 1.0, but a char_count of 12.0 or -1
  // becomes 0, and "yes" is not true. An array in place of an object gives nothing but defaults.
  for (const auto& c : cases)
    EXPECT_EQ(ai::to_json(ai::region_ocr_result_from(Json::parse(c.answer))).dump(), c.want);
}

// Each path is built from the member before it or from vault, so the declarations have to keep
// this order.
struct OcrVault {
  TempDir dir;
  std::filesystem::path vault = dir.path() / "vault";
  std::filesystem::path db = vault / "out/vault/vantrel.db";
  std::filesystem::path script = vault / "engines/vlm-scan-transcription/scripts/local_ocr.py";
  OcrVault() {
    namespace fs = std::filesystem;
    fs::create_directories(vault / "core");
    fs::create_directories(script.parent_path());
    fs::create_directories(vault / "pages");
    // The schema file has to be in the vault before ensure_schema is called with that folder.
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime/core/schema.sql", vault / "core/schema.sql");
    // This is no real image; it only has to exist, since the fake scripts do not open it.
    std::ofstream(vault / "pages/p1.png") << "png";
    EXPECT_TRUE(db::ensure_schema(db, vault).ok());
    auto c = db::open_conn(db);
    // p1 and p2 share one image and differ in reading direction. p3 holds an absolute path and p4
    // one that climbs out of the vault, for the checks that must refuse them.
    EXPECT_TRUE(
        c->exec("INSERT INTO cases (id, name) VALUES ('c', 'c');"
                "INSERT INTO pages (id, case_id, image_rel_path, reading_direction) VALUES "
                "('p1', 'c', 'pages/p1.png', 'ltr'), ('p2', 'c', 'pages/p1.png', 'vertical_rl'),"
                "('p3', 'c', '/etc/passwd', 'ltr'), ('p4', 'c', '../outside.png', 'ltr');")
            .ok());
  }
  // The engine is the only part a test varies; the vault, database and interpreter are fixed.
  ai::RegionOcrContext ctx(std::string engine = "auto") const {
    return {vault, db, real_python(), std::move(engine)};
  }
  void fake(const std::string& body) const { std::ofstream(script) << body; }
};

ai::RegionOcrRequest req(const std::string& page, int rotation = 0) {
  ai::RegionOcrRequest r;
  r.case_id = "c";
  r.page_id = page;
  // Four different values, so that swapped corners would show up in the command line.
  r.norm_rect = {0.1, 0.2, 0.3, 0.4};
  r.rotation_deg = rotation;
  return r;
}

TEST(RegionOcrRun, CommandLineAndAnswers) {
  OcrVault v;
  // The script sends back what it was given: its arguments as the text and its working directory
  // as the error. It exits with 3, yet the answer is used, so the exit code does not override
  // readable output.
  v.fake(
      "import json, os, sys\n"
      "print(json.dumps({'ok': True, 'engine': 'e', 'text': json.dumps(sys.argv[1:]), 'error': "
      "os.getcwd()}))\n"
      "sys.exit(3)\n");
  auto r = ai::ocr_cropped_page_region(v.ctx("off"), req("p2", -90));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->ok);
  // The path is compared in canonical form, because the run resolves links in it and a temporary
  // folder may be reached through one.
  auto image = std::filesystem::canonical(v.vault / "pages/p1.png").string();
  // The direction comes from the page's row and not from the request, and the setting "off"
  // arrives as "auto".
  EXPECT_EQ(Json::parse(r->text),
            (Json{"--image=" + image, "--crop=0.10000,0.20000,0.30000,0.40000", "--rotation=-90", "--direction=vertical_rl", "--engine=auto"}));
  EXPECT_EQ(r->error, v.vault.string());
  r = ai::ocr_cropped_page_region(v.ctx("rapidocr"), req("p1"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Json::parse(r->text)[3], "--direction=ltr");
  EXPECT_EQ(Json::parse(r->text)[4], "--engine=rapidocr");

  // The script prints no answer and exits normally. What it wrote to error output is then quoted
  // in the failure, as the only hint at the cause.
  v.fake("import sys; sys.stderr.write('tesseract missing\\n')");
  r = ai::ocr_cropped_page_region(v.ctx(), req("p1"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("解析本机 OCR 输出失败: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" (tesseract missing\n)")) << r.error();
  EXPECT_KIND(r, "engine.unreadable_reply", {{"step", "解析本机 OCR 输出失败"}});
  EXPECT_TRUE(
      common::error_field(r.failure().kind.fields, "detail").ends_with("(tesseract missing\n)"));
}

TEST(RegionOcrRun, TheScriptsFailuresAreRefusalsOfTheirKind) {
  OcrVault v;
  // The error_kind in the reply selects the refusal. The detail comes from error_detail when there
  // is one; a reply without a kind counts as a general failure and uses its error text as the
  // detail.
  struct Case {
    const char* reply;
    const char* kind;
    common::ErrorFields fields;
  } cases[] = {
      {R"({"ok": false, "error": "本机未安装离线 OCR（tesseract）", "error_kind": "not_installed"})",
       "ai.ocr_not_installed", {}},
      {R"({"ok": false, "error": "x", "error_kind": "no_crop_tool"})", "ai.ocr_no_crop_tool", {}},
      {R"({"ok": false, "error": "裁剪图像失败: bad", "error_kind": "crop_failed", "error_detail": "bad"})",
       "ai.ocr_failed", {{"detail", "bad"}}},
      {R"({"ok": false, "error": "本机 OCR 失败: boom"})", "ai.ocr_failed",
       {{"detail", "本机 OCR 失败: boom"}}},
  };
  for (const auto& c : cases) {
    // The reply as a string literal (a JSON string is one in Python too).
    v.fake("print(" + Json(std::string(c.reply)).dump() + ")\n");
    auto r = ai::ocr_cropped_page_region(v.ctx(), req("p1"));
    ASSERT_FALSE(r.ok()) << c.reply;
    EXPECT_KIND(r, c.kind, c.fields) << c.reply;
  }
}

// A crop with a negative corner once reached the script as an argument of its own, which the
// script read as an option: "解析本机 OCR 输出失败: [json.exception.parse_error.101] …". A rectangle
// that is no region of the page is now refused in words before anything starts.
TEST(RegionOcrRun, a_crop_outside_the_page_is_refused_before_the_script_starts) {
  OcrVault v;
  // The script leaves a marker beside itself when it runs, which shows whether a refusal really
  // came before the start.
  v.fake("open(__file__ + '.ran', 'w').close()\nprint('{\"ok\": true}')\n");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::array<double, 4> rect;
    std::string reason;  // empty: accepted
  } cases[] = {
      {{-1.0, 0.1, 0.5, 0.5}, "outside_page"}, {{0.0, 0.0, 1.5, 1.0}, "outside_page"},
      {{0.1, -0.0001, 0.5, 0.5}, "outside_page"}, {{nan, 0.1, 0.5, 0.5}, "outside_page"},
      {{0.1, 0.1, inf, 0.5}, "outside_page"},   {{0.5, 0.5, 0.5, 0.6}, "empty"},
      {{0.6, 0.2, 0.5, 0.4}, "empty"},           {{0.0, 0.0, 1.0, 1.0}, ""},
  };
  // The rectangle is two corners, not a corner and a size. From 0.5 to 0.5 has no width and from
  // 0.6 to 0.5 runs backwards, so both are "empty". The limits are inclusive, so the full page
  // passes, but -0.0001 is already outside. NaN and infinity are treated as outside too.
  for (const Case& c : cases) {
    ai::RegionOcrRequest r = req("p1");
    r.norm_rect = c.rect;
    // Clears the marker of an earlier round, which would otherwise make a refused crop look as if
    // the script had run. Removing a file that is not there is no error.
    std::filesystem::remove(v.script.string() + ".ran");
    auto got = ai::ocr_cropped_page_region(v.ctx(), r);
    const bool ran = std::filesystem::exists(v.script.string() + ".ran");
    if (c.reason.empty()) {
      EXPECT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(ran);
      continue;
    }
    ASSERT_FALSE(got.ok()) << ai::crop_argument(c.rect);
    EXPECT_EQ(got.error_kind(), "ai.crop_invalid");
    EXPECT_EQ(common::error_field(got.failure().kind.fields, "reason"), c.reason);
    EXPECT_FALSE(ran) << "the script started for " << ai::crop_argument(c.rect);
  }
  ai::RegionOcrRequest r = req("p1");
  r.norm_rect = {-1.0, 0.0, 0.5, 0.5};
  // The refusal repeats the rectangle in the five-decimal form that the script would have
  // received.
  EXPECT_KIND(ai::ocr_cropped_page_region(v.ctx(), r), "ai.crop_invalid",
              {{"rect", "-1.00000,0.00000,0.50000,0.50000"}, {"reason", "outside_page"}});
}

// Every value reaches the real script as --name=value: even a crop or a rotation that starts with
// "-" is read as the option's value, never as an option of its own.
TEST(RegionOcrRun, values_reach_the_real_script_as_their_options_values) {
  OcrVault v;
  std::filesystem::copy_file(
      std::filesystem::path(VT_SOURCE_DIR) / "runtime/engines/vlm-scan-transcription/scripts/local_ocr.py",
      v.script, std::filesystem::copy_options::overwrite_existing);
  // The copy merges into the core folder that OcrVault already filled, so it needs
  // overwrite_existing because schema.sql is there.
  std::filesystem::copy(std::filesystem::path(VT_SOURCE_DIR) / "runtime/core", v.vault / "core",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
  ai::RegionOcrRequest r = req("p1", -90);
  r.norm_rect = {-0.5, -1.0, 0.5, 0.5};
  proc_util::Command cmd = proc_util::python_command(real_python());
  // Builds the arguments directly, because ocr_cropped_page_region would refuse this rectangle
  // before the script could see it.
  cmd.args = ai::region_ocr_args(v.script, v.vault / "pages/p1.png", r, "ltr", "auto");
  cmd.cwd = v.vault;
  // With no input to read, the script cannot hang waiting for any.
  cmd.in = proc_util::Stdio::kNull;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto out = proc_util::run(cmd);
  ASSERT_TRUE(out.ok()) << out.error();
  // A usage text would mean that the script had rejected its command line, for instance by taking
  // -0.5 for an option.
  EXPECT_EQ(out->err.find("usage:"), std::string::npos) << out->err;
  auto answer = Json::parse(out->out);  // one JSON answer, whatever the script made of the image
  EXPECT_TRUE(answer.contains("ok")) << out->out;
}

TEST(RegionOcrRun, PageImageAndScriptChecks) {
  OcrVault v;
  auto r = ai::ocr_cropped_page_region(v.ctx(), req("nope"));
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "pages.page_not_found", {{"page_id", "nope"}});
  // A page stored without a picture is refused by its kind before any script starts, never
  // answered as a success holding an error that names the library folder.
  v.fake("import sys; sys.exit('started')");
  auto c = db::open_conn(v.db);
  // An empty path and a NULL are two ways to have no picture, and both must give the same refusal.
  ASSERT_TRUE(c->exec("INSERT INTO pages (id, case_id, image_rel_path) VALUES ('p5', 'c', ''), "
                      "('p6', 'c', NULL)").ok());
  for (const char* id : {"p5", "p6"}) {
    r = ai::ocr_cropped_page_region(v.ctx(), req(id));
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_KIND(r, "pages.no_image", {{"page_id", id}});
    EXPECT_EQ(r.error().find(v.vault.string()), std::string::npos) << r.error();
  }
  // With the script gone, the two path refusals below must still appear, which shows that the
  // image is checked before the script is looked for.
  std::filesystem::remove(v.script);
  r = ai::ocr_cropped_page_region(v.ctx(), req("p3"));
  EXPECT_KIND(r, "pages.image_absolute_path");
  // The file is created so that p4 really points at something: it is refused for where it lies,
  // not for being absent.
  std::ofstream(v.dir.path() / "outside.png") << "x";
  r = ai::ocr_cropped_page_region(v.ctx(), req("p4"));
  EXPECT_KIND(r, "pages.image_outside_library");
  // The image of p1 passes its checks, so this run is the first to reach the missing script.
  r = ai::ocr_cropped_page_region(v.ctx(), req("p1"));
  EXPECT_KIND(r, "ai.ocr_script_missing", {{"path", v.script.string()}});
}

}  // namespace

namespace {

TEST(RegionOcrRequest, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds(
      [](ai::RegionOcrError k, const common::ErrorFields& f) { return ai::region_ocr_error(k, f); },
      left);
}

}  // namespace
