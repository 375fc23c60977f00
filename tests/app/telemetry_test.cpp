#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/json.h"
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
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "severity");
  EXPECT_EQ(keys.back(), "client_ts");
}

TEST(Telemetry, SpoolKeepsTheNewest200Lines) {
  testing_support::clear_spool();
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
  EXPECT_EQ(testing_support::spool_lines().size(), 1u);
}

TEST(TelemetryDeathTest, UncaughtExceptionOnAnyThreadIsSpooledThenTerminates) {
  testing_support::clear_spool();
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

}  // namespace
