// Text as it is written, through the whole import: a Chinese paragraph that Chromium prints in a
// narrow column comes back as one block whose every six-character window the exact search finds
// (lines joined without spaces, a katakana word and a soft-hyphenated English word kept whole),
// a Shift_JIS text file is found by its Japanese, and a recording without a speech service is
// stored but counted as needing attention, never as a success.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "db/connection.h"
#include "import_fixture.h"
#include "importing/batch_import.h"
#include "search/evidence_search.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using import_test::ImportVault;

// The paragraph as written; Chromium wraps it at about a dozen characters a line.
const std::string kParagraph =
    "本研究采用工具变量方法估计教育回报率，并使用深度学习模型トランスフォーマー处理大规模文本数据。"
    "张伟教授负责数据分析，误差随样本量增加而逐渐降低，结论在多个子样本中保持稳健。";

// The shipped runtime (core and engines) in the vault, as start-up lays it.
void lay_shipped_runtime(const fs::path& vault) {
  const fs::path rt = fs::path(VT_SOURCE_DIR) / "runtime";
  for (const char* part : {"core", "engines"}) {
    fs::remove_all(vault / part);
    fs::copy(rt / part, vault / part, fs::copy_options::recursive);
  }
}

// Prints `html` to `pdf` with headless Chromium, which may resolve no host name at all.
bool print_with_chromium(const fs::path& html, const fs::path& pdf, const fs::path& profile) {
  proc_util::Command c;
  c.program = "/usr/bin/chromium";
  c.args = {"--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--user-data-dir=" + profile.string(),
            "--no-pdf-header-footer",
            "--print-to-pdf=" + pdf.string(),
            "file://" + html.string()};
  c.in = proc_util::Stdio::kNull;
  c.out = proc_util::Stdio::kPipe;
  c.err = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  return r.ok() && r->status.success() && fs::exists(pdf) && fs::file_size(pdf) > 0;
}

// A second of silence as a 16 kHz mono WAV file.
void write_silent_wav(const fs::path& p) {
  const std::uint32_t samples = 16000, data_bytes = samples * 2;
  std::ofstream out(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + data_bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out << "data";
  u32(data_bytes);
  out << std::string(data_bytes, '\0');
}

// The characters of a UTF-8 text, one string each.
std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// The rows of a query with one text parameter, every value as text (null as null).
std::vector<Json> rows(const fs::path& db, const std::string& sql, const std::string& param) {
  std::vector<Json> out;
  auto conn = db::open_conn(db);
  EXPECT_TRUE(conn.ok());
  if (!conn.ok()) return out;
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!st.ok()) return out;
  st->bind(1, param);
  for (;;) {
    auto more = st->step();
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
    Json row = Json::array();
    for (int i = 0; i < st->column_count(); ++i) {
      if (st->column_is_null(i))
        row.push_back(nullptr);
      else
        row.push_back(st->column_text(i));
    }
    out.push_back(row);
  }
  return out;
}

TEST(TextLayoutImport, PrintedParagraphShiftJisTextAndSilentAudio) {
  const fs::path src(VT_SOURCE_DIR);
  if (!fs::exists(src / "runtime/core/cli.py") || !fs::exists("/usr/bin/pdftotext") ||
      !fs::exists("/usr/bin/chromium")) {
    GTEST_SKIP() << "the shipped runtime, pdftotext or chromium is missing";
  }
  ImportVault v(true, ImportVault::local_vision_settings());
  lay_shipped_runtime(v.vault);

  const fs::path html = v.files / "column.html";
  std::ofstream(html) << "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
                         "body{font-family:'Noto Sans CJK SC',sans-serif;margin:40px}"
                         ".col{width:180px;font-size:14px;line-height:1.6}"
                         ".narrow{width:110px;font-size:14px}"
                         "h1{font-size:26px}td{padding:2px 12px}</style></head><body>"
                         "<h1>研究方法概述</h1><div class=\"col\"><p>"
                      << kParagraph
                      << "</p></div><p class=\"narrow\" lang=\"en\">Careful "
                         "hyper&shy;parameterization matters.</p>"
                         "<table><tr><td>变量</td><td>均值</td><td>标准差</td></tr>"
                         "<tr><td>收入</td><td>5.2</td><td>1.1</td></tr></table></body></html>";
  const fs::path pdf = v.files / "column.pdf";
  ASSERT_TRUE(print_with_chromium(html, pdf, v.files / "chromium-profile"));
  fs::copy_file(src / "tests/data/text_encodings/shift_jis_japanese.txt", v.files / "notes.txt");
  write_silent_wav(v.files / "talk.wav");

  importing::BatchImportRequest req;
  req.case_id = "case_1";
  for (const char* name : {"column.pdf", "notes.txt", "talk.wav"}) {
    importing::BatchImportItemInput item;
    item.pdf_path = (v.files / name).string();
    req.items.push_back(item);
  }
  auto started = importing::spawn_batch_import(*v.app, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(v.app->wait_end(std::chrono::seconds(100)));

  // The recording is stored, but needs attention: why, and what to set up.
  const auto talk = v.app->of_item(2);
  ASSERT_FALSE(talk.empty());
  EXPECT_EQ(talk.back()["stage"], "needs_attention") << talk.back().dump();
  EXPECT_EQ(talk.back()["event"], "item_needs_attention");
  const std::string why = talk.back()["message"].get<std::string>();
  EXPECT_NE(why.find("未配置语音转写服务"), std::string::npos) << why;
  EXPECT_NE(why.find("语音转写 (ASR)"), std::string::npos) << why;
  EXPECT_EQ(v.app->end_event()["message"],
            "批量任务结束：成功 2 / 3 份，需处理 1 份（内容未能提取），失败 0 份。");

  // Each kind's first step in its own words.
  auto first_step = [&](std::uint64_t i) {
    for (const auto& e : v.app->of_item(i))
      if (e["event"] == "render_done") return e["message"].get<std::string>();
    return std::string("<none>");
  };
  EXPECT_EQ(first_step(0), "PDF 渲染完成，共 1 页");
  EXPECT_EQ(first_step(1), "文本文件已读取，共 1 页");
  EXPECT_EQ(first_step(2), "音频已载入，开始语音转写");
  for (std::uint64_t i = 0; i < 2; ++i)
    EXPECT_EQ(v.app->of_item(i).back()["stage"], "completed") << v.app->of_item(i).back().dump();

  // The paragraph is one block, as written, boxed on the page image.
  const auto para =
      rows(v.db,
           "SELECT b.block_type, b.bbox_x1, b.bbox_y1, b.bbox_x2, b.bbox_y2, p.width, "
           "p.height FROM blocks b JOIN pages p ON p.id = b.page_id "
           "WHERE b.content_text = ?",
           kParagraph);
  ASSERT_EQ(para.size(), 1u) << "the paragraph is not one block";
  EXPECT_EQ(para[0][0], "paragraph");
  for (int i = 1; i <= 4; ++i) ASSERT_FALSE(para[0][i].is_null());
  const double x1 = std::stod(para[0][1].get<std::string>()),
               y1 = std::stod(para[0][2].get<std::string>()),
               x2 = std::stod(para[0][3].get<std::string>()),
               y2 = std::stod(para[0][4].get<std::string>());
  const double w = std::stod(para[0][5].get<std::string>()),
               h = std::stod(para[0][6].get<std::string>());
  EXPECT_GT(w, 100);
  EXPECT_TRUE(0 <= x1 && x1 < x2 && x2 <= w && 0 <= y1 && y1 < y2 && y2 <= h)
      << x1 << "," << y1 << "," << x2 << "," << y2 << " on " << w << "x" << h;

  // The heading and the table rows stand apart.
  const auto kinds = rows(v.db,
                          "SELECT block_type, content_text FROM blocks WHERE doc_id = (SELECT "
                          "doc_id FROM blocks WHERE content_text = ?) ORDER BY block_index",
                          kParagraph);
  std::vector<std::string> got;
  for (const auto& r : kinds)
    got.push_back(r[0].get<std::string>() + ":" + r[1].get<std::string>());
  const std::vector<std::string> want{"heading:研究方法概述", "paragraph:" + kParagraph,
                                      "paragraph:Careful hyperparameterization matters.",
                                      "table:变量\t均值\t标准差", "table:收入\t5.2\t1.1"};
  EXPECT_EQ(got, want);

  // Every six-character window of the paragraph is found by the exact search.
  const auto chars = characters(kParagraph);
  std::vector<std::string> missed;
  for (std::size_t i = 0; i + 6 <= chars.size(); ++i) {
    std::string window;
    for (std::size_t k = i; k < i + 6; ++k) window += chars[k];
    auto r = search::search_evidence(
        v.db, {.case_id = "case_1", .query = window, .mode = "exact", .limit = 5});
    ASSERT_TRUE(r.ok()) << r.error();
    if (r->total_hits < 1) missed.push_back(window);
  }
  EXPECT_TRUE(missed.empty()) << missed.size() << " windows missed, first: " << missed.front();
  for (const char* q : {"トランスフォーマー", "hyperparameterization", "日本語の文章です",
                        "文字コードを正しく判定"}) {
    auto r = search::search_evidence(
        v.db, {.case_id = "case_1", .query = q, .mode = "exact", .limit = 5});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total_hits, 1) << q;
  }
}

}  // namespace
