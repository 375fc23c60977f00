// The core's side of the redaction verbs against a recording stand-in: command lines, standard
// input, and how each reply and failure is read.
#include <gtest/gtest.h>

#include <csignal>

#include "../support/expect_kind.h"
#include "fake_sidecar.h"
#include "redaction/bundle_export.h"
#include "redaction/restore.h"
#include "redaction/scan.h"

namespace {

using common::Json;

TEST(RedactionScan, CommandLineAndReply) {
  FakeSidecar f;
  // The reply is awkward on purpose: leading spaces, a trailing newline, keys in another order and
  // an unknown "new". It must still be read, and to_json must print the five known fields in its
  // own order without "new".
  f.plan(
      {{"stdout",
        R"(  {"enabled_entries":4,"total_entries":5,"updated":1,"added":2,"case_id":"c 1","new":["x"]}
)"}});
  auto r = redaction::scan_case_redaction(*f.app, {.case_id = "c 1"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(redaction::to_json(*r).dump(),
            R"({"case_id":"c 1","added":2,"updated":1,"total_entries":5,"enabled_entries":4})");
  auto seen = f.seen();
  EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-scan", "--case-id=c 1"}));
  // verb_args() strips the two leading flag pairs, so their places are checked on the raw list:
  // flags at 0 and 2, with their values at 1 and 3.
  auto argv = seen["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(argv[0], "--db");
  EXPECT_EQ(argv[2], "--vault-root");
  // The vault is both the import path and the working directory of the child, which lets Python
  // find the core package copied into it.
  EXPECT_EQ(seen["env"]["PYTHONPATH"], f.vault.string());
  EXPECT_EQ(seen["env"]["PM_EDITION"], "vantrel");
  EXPECT_EQ(seen["cwd"], f.vault.string());
  // The scan sends no input, so the child reads an empty string.
  EXPECT_EQ(seen["stdin"], "");
}

TEST(RedactionScan, BadRepliesAndFailures) {
  // Only the start of each message is compared, since the JSON parser's own wording follows it.
  // The rows fall into two groups: a run that exits with zero but prints a bad reply, and a run
  // that fails. Exit 1 without standard error and death by a signal give the same text. A
  // traceback is cut to its last line, and a locked database is recognised whatever the case of
  // its letters.
  struct Case {
    Json plan;
    std::string want_prefix;
  } cases[] = {
      {{{"stdout", R"({"case_id":"c","added":1,"updated":0,"total_entries":1})"}},
       "解析扫描结果失败: missing field `enabled_entries`"},
      {{{"stdout",
         R"({"case_id":"c","added":-1,"updated":0,"total_entries":1,"enabled_entries":1})"}},
       "解析扫描结果失败: invalid value: negative integer"},
      {{{"stdout",
         R"({"case_id":"c","added":1.5,"updated":0,"total_entries":1,"enabled_entries":1})"}},
       "解析扫描结果失败: invalid type: floating point"},
      {{{"stdout",
         R"({"case_id":"c","added":1,"added":2,"updated":0,"total_entries":1,"enabled_entries":1})"}},
       "解析扫描结果失败: duplicate field"},
      {{{"stdout", "log line\n{\"case_id\":\"c\"}"}},
       "解析扫描结果失败: [json.exception.parse_error"},
      {{{"stdout",
         R"({"case_id":"c","added":1,"updated":0,"total_entries":1,"enabled_entries":1} {})"}},
       "解析扫描结果失败: [json.exception.parse_error"},
      {{{"stdout", ""}}, "解析扫描结果失败: [json.exception.parse_error"},
      {{{"exit", 1}}, "敏感词扫描失败: 子进程未返回错误详情"},
      {{{"signal", SIGKILL}}, "敏感词扫描失败: 子进程未返回错误详情"},
      {{{"exit", 1},
        {"stderr", "Traceback (most recent call last):\n  File \"x\", line 1\nValueError: 坏了\n"}},
       "敏感词扫描失败: ValueError: 坏了"},
      {{{"exit", 1}, {"stderr", "sqlite3.OperationalError: Database is Locked\n"}},
       "敏感词扫描失败: 课题文献库正忙（后台任务正在写入），请稍候几秒再试"},
  };
  for (const auto& c : cases) {
    // A fresh vault for each row keeps one row's plan and record from reaching the next.
    FakeSidecar f;
    f.plan(c.plan);
    auto r = redaction::scan_case_redaction(*f.app, {.case_id = "c"});
    ASSERT_FALSE(r.ok()) << c.plan.dump();
    EXPECT_TRUE(r.error().starts_with(c.want_prefix)) << r.error();
    EXPECT_EQ(r.error().find("log line"), std::string::npos);  // the scan quotes no output
    // A failed run has the scan's kind (or the busy database's); a bad reply has none.
    if (c.want_prefix.starts_with("敏感词扫描失败")) {
      EXPECT_FALSE(r.error_kind().empty()) << r.error();
    }
  }
}

TEST(RedactionScan, MissingInterpreterCannotStart) {
  FakeSidecar f;
  // This second state shares the vault but names an interpreter that does not exist, so the start
  // itself fails and the message differs from that of a child that ran and failed.
  state::AppState app(f.vault, f.db, "/nonexistent/python3", state::VlmSettings{});
  auto r = redaction::scan_case_redaction(app, {.case_id = "c"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("启动敏感词扫描失败: ")) << r.error();
  EXPECT_KIND(r, "redaction.scan_failed");
  // The detail field must equal the message without its prefix. The size is in bytes, which is
  // what substr counts, so the multi-byte characters are cut correctly.
  EXPECT_EQ(common::error_field(r.failure().kind.fields, "detail"),
            r.error().substr(std::string("启动敏感词扫描失败: ").size()));
}

TEST(RedactedExport, RequestReaderAndCommandLine) {
  // no_summary is compared only for rows the reader accepts; in refused rows it is a filler.
  struct Case {
    Json req;
    bool ok;
    bool no_summary;
  } cases[] = {
      {{{"case_id", "c"}, {"mode", "single_md"}, {"output_path", "/o ut/x.md"}}, true, false},
      {{{"case_id", "c"}, {"mode", "m"}, {"output_path", "o"}, {"include_summary", nullptr}},
       true,
       false},
      {{{"case_id", "c"}, {"mode", "m"}, {"output_path", "o"}, {"include_summary", true}},
       true,
       false},
      {{{"case_id", "c"}, {"mode", "m"}, {"output_path", "o"}, {"include_summary", false}},
       true,
       true},
      {{{"case_id", "c"}, {"mode", "m"}, {"output_path", "o"}, {"include_summary", "false"}},
       false,
       false},
      {{{"case_id", "c"}, {"output_path", "o"}}, false, false},
  };
  for (const auto& c : cases) {
    // An absent, null or true include_summary is accepted and adds no flag; false adds one. The
    // string "false" is refused, not converted, and so is a request without a mode.
    auto r = redaction::read_export_request(c.req);
    ASSERT_EQ(r.ok(), c.ok) << c.req.dump();
    if (!r.ok()) continue;
    // The positions are part of the check: the output path is at 3, the language at 4, and
    // --no-summary can only come after them. Without that flag the last argument is the language.
    auto args = redaction::export_verb_args(*r, "ja");
    EXPECT_EQ(args.back() == "--no-summary", c.no_summary);
    EXPECT_EQ(args[3], "--output=" + r->output_path);
    EXPECT_EQ(args[4], "--ui-lang=ja");
  }
  FakeSidecar f;
  const std::string reply =
      R"({"case_id":"c","export_mode":"pdf","output_path":"/x","size_bytes":1,"docs_exported":2,"pages_exported":3,"total_replacements":4,"unique_tokens_used":5,"enabled_rules":6,"residual_warnings":[],"extra":1})";
  f.plan({{"stdout", reply}});
  // A space and Chinese characters in the path show that it reaches the child as one unchanged
  // argument.
  const std::string out = (f.dir.path() / "o ut" / "中文.md").string();
  std::filesystem::create_directories(f.dir.path() / "o ut");
  // The last value is the summary choice; false is what puts --no-summary at the end of the
  // expected command line below.
  auto r = redaction::export_redacted_bundle(*f.app, {"c", "pdf", out, false});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      redaction::to_json(*r).dump(),
      R"({"case_id":"c","export_mode":"pdf","output_path":"/x","size_bytes":1,"docs_exported":2,"pages_exported":3,"total_replacements":4,"unique_tokens_used":5,"enabled_rules":6,"residual_warnings":[]})");
  EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-export", "--case-id=c", "--mode=pdf",
                                                     "--output=" + out, "--ui-lang=zh",
                                                     "--no-summary"}));
  // Unlike the scan, the export passes no PYTHONPATH. The lookup gives null whether the key is
  // absent or recorded as null.
  EXPECT_EQ(f.seen()["env"]["PYTHONPATH"], nullptr);
  // The bundle's and the map's own words follow the interface's language.
  for (std::string lang : {"en", "ja"}) {
    state::UpdateSettingsPayload change;
    change.ui_lang = lang;
    ASSERT_TRUE(f.app->update_settings(change).ok());
    f.plan({{"stdout", reply}});
    // With nullopt the summary choice is left open, so the argument list ends at the language and
    // has no --no-summary.
    ASSERT_TRUE(redaction::export_redacted_bundle(*f.app, {"c", "single_md", out, std::nullopt}).ok());
    EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-export", "--case-id=c",
                                                       "--mode=single_md", "--output=" + out,
                                                       "--ui-lang=" + lang}));
    // The backup reply has other fields than the export reply, so the plan is replaced here and
    // set again at the top of the loop.
    f.plan({{"stdout", R"({"case_id":"c","output_path":"/b","entry_count":0,"size_bytes":1})"}});
    const std::string map = (f.dir.path() / "map.json").string();
    ASSERT_TRUE(redaction::export_redaction_map_backup(*f.app, {.case_id = "c", .output_path = map}).ok());
    EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-backup", "--case-id=c",
                                                       "--output=" + map, "--ui-lang=" + lang}));
  }
  // Goes back to zh, the language the first export ran with before any change.
  state::UpdateSettingsPayload back;
  back.ui_lang = "zh";
  ASSERT_TRUE(f.app->update_settings(back).ok());

  // case_id is present, so the first field found missing is export_mode. The detail names it and
  // then quotes the whole reply in brackets.
  f.plan({{"stdout", R"({"case_id":"c"})"}});
  r = redaction::export_redacted_bundle(*f.app, {"c", "m", out, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "engine.unreadable_reply",
              {{"step", "解析脱敏导出结果失败"},
               {"detail", R"(missing field `export_mode` ({"case_id":"c"}))"}});

  // The detail is the line from standard error without its final newline.
  f.plan({{"exit", 1}, {"stderr", "不支持的脱敏导出格式: pdf\n"}});
  r = redaction::export_redacted_bundle(*f.app, {"c", "pdf", out, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "redaction.export_failed", {{"detail", "不支持的脱敏导出格式: pdf"}});
}

TEST(RedactionBackup, ReplyAndWholeStandardError) {
  FakeSidecar f;
  const std::string backup = (f.dir.path() / "b.json").string();
  // The keys arrive in reverse order, and the dump below must restore the fixed one.
  f.plan({{"stdout", R"({"size_bytes":9,"entry_count":2,"output_path":"/b.json","case_id":"c"})"}});
  auto r = redaction::export_redaction_map_backup(*f.app, {.case_id = "c", .output_path = backup});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(redaction::to_json(*r).dump(),
            R"({"case_id":"c","output_path":"/b.json","entry_count":2,"size_bytes":9})");
  EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-backup", "--case-id=c",
                                                     "--output=" + backup, "--ui-lang=zh"}));

  // Where the scan keeps only the last line of a traceback, the backup keeps all of standard error
  // and trims just the blank ends: three lines go in and the same three come out.
  f.plan({{"exit", 1}, {"stderr", "\n第一行\n第二行\n第三行\n"}});
  r = redaction::export_redaction_map_backup(*f.app, {.case_id = "c", .output_path = backup});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "redaction.backup_failed", {{"detail", "第一行\n第二行\n第三行"}});

  // Silence on standard error gives an empty detail; the exit code 3 is not put in its place.
  f.plan({{"exit", 3}});
  r = redaction::export_redaction_map_backup(*f.app, {.case_id = "c", .output_path = backup});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "redaction.backup_failed", {{"detail", ""}});

  // A backup reply that cannot be parsed is quoted at the end of the message, which the scan and
  // the text restore must not do.
  f.plan({{"stdout", "oops"}});
  r = redaction::export_redaction_map_backup(*f.app, {.case_id = "c", .output_path = backup});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("解析备份结果失败: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" (oops)")) << r.error();
}

TEST(RestoreText, TextTravelsOnStandardInputOnly) {
  FakeSidecar f;
  f.plan({{"echo_text", true}});
  // The carriage return, tab, emoji and quotes would each show up a fault in escaping, encoding or
  // newline handling on the way to the child and back.
  const std::string text = "甲\r\n\t[PERSON_7K2Q] 😀 \"q\"";
  auto r = redaction::restore_redacted_text(*f.app, {.case_id = "c", .text = text});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->restored_text, text);
  // The full list is compared, so the text cannot also appear on the command line, where other
  // processes could see it.
  EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-restore-text", "--case-id=c"}));
  EXPECT_EQ(f.seen()["stdin"], (common::Json{{"text", text}}.dump()));
}

TEST(RestoreText, TenMegabytesBothWaysWhileTheChildWritesFirst) {
  FakeSidecar f;
  // 10 << 20 is 10,485,760 bytes, far more than a pipe holds. The child writes that much before it
  // reads, so a parent that sent all its input before reading any output would block forever, with
  // both sides waiting on a full pipe.
  f.plan({{"echo_text", true}, {"pad_before", 10 << 20}});
  std::string text(10 << 20, 'x');
  auto r = redaction::restore_redacted_text(*f.app, {.case_id = "c", .text = text});
  // The error is cut to 200 bytes so that a failure does not print megabytes.
  ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
  EXPECT_EQ(r->restored_text.size(), text.size());
}

TEST(RestoreText, AnUnreadableReplyIsNeverQuoted) {
  FakeSidecar f;
  // Three kinds of bad reply: an object with fields missing, plain text, and an object followed by
  // more text.
  for (std::string out : {R"({"restored_text":"Zhang Wei","exact_replacements":1})", R"(Zhang Wei)",
                          R"({"restored_text":"Zhang Wei"} trailing)"}) {
    f.plan({{"stdout", out}});
    auto r = redaction::restore_redacted_text(*f.app, {.case_id = "c", .text = "[PERSON_7K2Q]"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("解析还原结果失败: ")) << r.error();
    // The reply to a restore holds the real names that redaction had hidden, so no part of it may
    // reach an error message.
    EXPECT_EQ(r.error().find("Zhang"), std::string::npos) << r.error();
  }
  f.plan({{"exit", 1}});
  auto r = redaction::restore_redacted_text(*f.app, {.case_id = "c", .text = "x"});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "redaction.restore_text_failed", {{"detail", ""}});
}

TEST(RestoreFile, CommandLineReplyAndTheSameFileRefusedBeforeStarting) {
  FakeSidecar f;
  const auto in = (f.dir.path() / "in put.md").string();
  std::ofstream(in) << "[PERSON_7K2Q]";
  // Both paths hold characters a shell would treat specially. They are expected unescaped in the
  // argument list, one argument each.
  const auto out = (f.dir.path() / "输出 \"q\".md").string();
  f.plan(
      {{"stdout",
        R"({"case_id":"c","input_path":"i","output_path":"o","format":"md","exact_replacements":1,"fuzzy_replacements":0,"unresolved_tokens":["[X_2222]"],"size_bytes":3})"}});
  auto r = redaction::restore_redacted_file(*f.app,
                                            {.case_id = "c", .input_path = in, .output_path = out});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      redaction::to_json(*r).dump(),
      R"({"case_id":"c","input_path":"i","output_path":"o","format":"md","exact_replacements":1,"fuzzy_replacements":0,"unresolved_tokens":["[X_2222]"],"size_bytes":3})");
  EXPECT_EQ(f.verb_args(), (std::vector<std::string>{"redact-restore-file", "--case-id=c",
                                                     "--input=" + in, "--output=" + out}));

  // The symbolic link, the hard link and the path through "." are all spelled differently from the
  // input but lead to the same file. Comparing path strings would miss them, and the restore would
  // then write over its own input.
  const auto link = (f.dir.path() / "link.md").string();
  std::filesystem::create_symlink(in, link);
  const auto hard = (f.dir.path() / "hard.md").string();
  std::filesystem::create_hard_link(in, hard);
  for (const auto& same : {in, link, hard, (f.dir.path() / "." / "in put.md").string()}) {
    // Removes the record of the successful run above, without which ran() would be true even for a
    // refusal. On later passes the file is already gone, and remove just returns false.
    std::filesystem::remove(f.vault / "fake/seen.json");
    auto refused = redaction::restore_redacted_file(
        *f.app, {.case_id = "c", .input_path = in, .output_path = same});
    ASSERT_FALSE(refused.ok()) << same;
    EXPECT_TRUE(refused.error().starts_with("文件还原失败: ")) << refused.error();
    EXPECT_FALSE(refused.error_kind().empty()) << refused.error();
    // The refusal has to come before the child is started, so no new record may exist.
    EXPECT_FALSE(f.ran());
  }

  // case_id is read first and is present, so input_path is the first field reported missing.
  f.plan({{"stdout", R"({"case_id":"c"})"}});
  r = redaction::restore_redacted_file(*f.app,
                                       {.case_id = "c", .input_path = in, .output_path = out});
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "engine.unreadable_reply",
              {{"step", "解析文件还原结果失败"},
               {"detail", R"(missing field `input_path` ({"case_id":"c"}))"}});
  EXPECT_EQ(r.error_kind(), "engine.unreadable_reply");
}

}  // namespace
