/*
 * Checks how crashes and interface error reports end up as JSON lines in one spool file under the
 * test HOME. Crash tests call the recorder directly or through the panic hook; the last test sends
 * reports through the dispatcher, with a seeded database that supplies the names and texts to
 * strip. The spool outlives a single test, so those that read it clear it first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"
#include "telemetry/crash.h"
#include "telemetry/spool.h"

namespace {

TEST(Telemetry, SpoolLivesInTheHomeFolder) {
  EXPECT_EQ(telemetry::spool_path(),
            std::filesystem::path(std::getenv("HOME")) / ".vantrel" / "telemetry_spool.jsonl");
}

TEST(Telemetry, RecordCrashAppendsOneCompactFatalEvent) {
  testing_support::clear_spool();
  std::filesystem::remove_all(telemetry::spool_path().parent_path());
  // The byte 0xff cannot occur in UTF-8, so the text has to be repaired to become valid JSON; the
  // check below asks only that the readable part survives.
  telemetry::record_crash("bad \xff bytes", "src/x.cpp:1:2", "worker");
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 1u) << "the directory is created";
  auto e = common::OJson::parse(lines[0]);
  EXPECT_EQ(lines[0], e.dump()) << "compact, one line";
  EXPECT_EQ(e["severity"], "fatal");
  EXPECT_EQ(e["category"], "crash");
  EXPECT_EQ(e["event_name"], "core_panic");
  EXPECT_EQ(e["detail_json"]["location"], "src/x.cpp:1:2");
  EXPECT_EQ(e["detail_json"]["thread"], "worker");
  EXPECT_NE(e["message"].get<std::string>().find("bad"), std::string::npos)
      << "a fault text that is not UTF-8 still gives an event";
  // Alphabetical order would put category before severity, so these checks show that the event has
  // a field order of its own.
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "severity");
  EXPECT_EQ(keys.back(), "client_ts");
}

TEST(Telemetry, SpoolKeepsTheNewest200Lines) {
  testing_support::clear_spool();
  // Of n0 to n204 the oldest five go, leaving n5 to n204. The closing quote in the search text
  // keeps n5 from matching n50.
  for (int i = 0; i < 205; ++i) telemetry::record_crash("n" + std::to_string(i), "here", "t");
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_NE(lines.front().find("here: n5\""), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("here: n204\""), std::string::npos) << lines.back();
}

TEST(Telemetry, FlushWithDiagnosticsOffLeavesTheSpool) {
  testing_support::clear_spool();
  telemetry::record_crash("kept", "here", "t");
  telemetry::flush_spool_once(false, false);
  telemetry::flush_spool_once(true, true);
  // The one line is counted after both calls, so neither pair of flags may consume it.
  EXPECT_EQ(testing_support::spool_lines().size(), 1u);
}

TEST(TelemetryDeathTest, UncaughtExceptionOnAnyThreadIsSpooledThenTerminates) {
  testing_support::clear_spool();
  // The body runs in a child process, so the hook and the termination do not touch this one. The
  // spool is a file under the HOME both use, which is how the parent can read the child's line.
  EXPECT_DEATH(
      {
        telemetry::install_panic_hook();
        std::thread t([] {
          pthread_setname_np(pthread_self(), "doomed");
          throw std::runtime_error("escaped the thread");
        });
        t.join();
      },
      "escaped the thread");
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto e = common::Json::parse(lines[0]);
  EXPECT_NE(e["message"].get<std::string>().find("escaped the thread"), std::string::npos);
  EXPECT_EQ(e["detail_json"]["thread"], "doomed");
}

// The interface's error reports named no project, so the confidentiality filter could not drop
// those of a confidential one, and the spool kept a page's text and a title naming a person of
// the redaction dictionary.
TEST(Telemetry, InterfaceReportsAreFilteredByTheirProjectAndSanitisedOfItsNamesAndText) {
  testing_support::TempDir vault;
  testing_support::FakeApp app{vault.path()};
  // An upload a report starts goes to a closed port of this machine.
  setenv("PM_API_BASE_URL", "http://127.0.0.1:9", 1);
  const auto db_path = app.app_state().get_db_path();
  ASSERT_TRUE(db::ensure_schema(db_path, vault.path()).ok());
  auto c = db::open_conn(db_path);
  ASSERT_TRUE(c.ok());
  // The title as macOS and zip tools write it: "u" and a combining diaeresis.
  const std::string decomposed_title = "Hans Mu\xCC\x88ller interview notes";
  // These rows are the sources of the marks expected below: project names become CASE, titles DOC,
  // block text TEXT, persons NAME and the phone number REDACTED.
  auto made = c->exec(R"SQL(
    INSERT INTO cases (id, name, security_level) VALUES ('case_open', 'Werkstatt Augsburg', 'saas'),
      ('case_secret', 'Verschlusssache', 'local_only');
    INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_open', 'Hans Müller interview notes'),
      ('d2', 'case_secret', '绝密访谈');
    INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_open', 'd1', 1);
    INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
      ('b1', 'case_open', 'd1', 'p1', 0, 'Herr Müller sagte, die Fabrik in Augsburg schließe im Winter.');
    INSERT INTO case_redaction_entries (id, case_id, category, original_text, token) VALUES
      ('r1', 'case_open', 'person', 'Hans Müller', '[PERSON_0001]'),
      ('r2', 'case_open', 'phone', '0821 555 0199', '[PHONE_0001]'),
      ('r3', 'case_secret', 'person', '王小明', '[PERSON_0002]');
  )SQL");
  ASSERT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
  // A null case_id leaves the key out of the payload. The answer must be ok even for a report that
  // is then dropped, so the sender sees no difference.
  auto report = [&](const char* case_id, const std::string& message, common::Json detail) {
    common::Json payload = {{"severity", "error"},
                            {"category", "frontend"},
                            {"event_name", "ui_unhandled_rejection"},
                            {"error_code", "PROMISE_REJECTION"},
                            {"message", message},
                            {"detail_json", std::move(detail)}};
    if (case_id != nullptr) payload["case_id"] = case_id;
    testing_support::Answer a =
        testing_support::call(app, "report_client_log", {{"payload", payload}});
    EXPECT_TRUE(a.ok) << a.text;
  };

  testing_support::clear_spool();
  report("case_secret", "TypeError: 绝密访谈 王小明", common::Json::object());
  EXPECT_TRUE(testing_support::spool_lines().empty())
      << "a report of a local-only project is dropped";

  // Mixes spellings that must all be caught: the title with a combining diaeresis and a page
  // suffix, the name with ue, in capitals with a plain U, and as a bare surname with a possessive.
  const std::string message =
      "TypeError: {\"doc_title\":\"" + decomposed_title +
      " (p. 3)\",\"text\":\"Herr Müller sagte, die Fabrik in Augsburg schließe im "
      "Winter.\"} Hans Mueller, HANS MULLER, Müller's notes, call 0821 555 0199";
  // The quote is only part of the stored block, without its opening words and full stop, and must
  // still be replaced.
  report("case_open", message,
         {{"doc_title", decomposed_title}, {"quote", "die Fabrik in Augsburg schließe im Winter"}});
  report(nullptr, "Werkstatt Augsburg: 王小明 wrote 绝密访谈", common::Json::object());
  auto lines = testing_support::spool_lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string all = lines[0] + lines[1];
  // Searching the raw lines covers the fields that are not compared one by one below.
  for (const char* kept_out : {"Müller", "Mueller", "MULLER", "Mu\xCC\x88ller", "Hans", "Fabrik",
                               "Winter", "0821", "Werkstatt", "王小明", "绝密访谈"})
    EXPECT_EQ(all.find(kept_out), std::string::npos) << kept_out << " in " << all;
  auto e = common::Json::parse(lines[0]);
  // The block's sentence is replaced in two pieces around its comma, and the possessive ending
  // stays after the name's mark.
  EXPECT_EQ(e["message"],
            "TypeError: {\"doc_title\":\"<DOC> (p. 3)\",\"text\":\"<TEXT>, <TEXT>\"} <NAME>, "
            "<NAME>, <NAME>'s "
            "notes, call <REDACTED>");
  EXPECT_EQ(e["detail_json"]["doc_title"], "<DOC>");
  EXPECT_EQ(e["detail_json"]["quote"], "<TEXT>");
  EXPECT_EQ(common::Json::parse(lines[1])["message"], "<CASE>: <NAME> wrote <DOC>")
      << "a report without a project is stripped of every project's names";
  unsetenv("PM_API_BASE_URL");
}

}  // namespace
