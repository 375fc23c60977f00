#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../support/maker_env.h"
#include "../support/sanitizer.h"
#include "../support/stand_in.h"
#include "auth/account.h"
#include "platform/data_dir.h"
#include "telemetry/crash.h"
#include "telemetry/events.h"
#include "telemetry/spool.h"
#include "telemetry/upload.h"

namespace {

using testing_support::MakerEnv;
using testing_support::StandIn;

std::vector<std::string> spool_lines() {
  std::vector<std::string> out;
  std::ifstream in(telemetry::spool_path());
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

telemetry::TelemetryEvent event(const std::string& msg) {
  return telemetry::make_event({.severity = "error",
                                .category = "frontend",
                                .event_name = "ui_uncaught_error",
                                .error_code = "UI_ERROR",
                                .message = msg,
                                .detail_json = common::Json::object()});
}

TEST(Spool, SwitchAndConfidentialityFilter) {
  MakerEnv env;
  telemetry::enqueue_diagnostic_event(false, std::nullopt, event("off"));
  telemetry::enqueue_diagnostic_event(true, std::string(" LOCAL_ONLY "), event("lo"));
  telemetry::enqueue_diagnostic_event(true, std::string("On_Premise"), event("op"));
  EXPECT_TRUE(spool_lines().empty());
  telemetry::enqueue_diagnostic_event(true, std::string("weird"), event("w"));
  telemetry::enqueue_diagnostic_event(true, std::string(""), event("e"));
  EXPECT_EQ(spool_lines().size(), 2u);
}

TEST(Spool, EventFieldsAreNormalised) {
  MakerEnv env;
  auto e = event("at /home/ada/x.pdf token Bearer abcdefgh");
  e.file_ext = "  .TAR.GZ";
  e.detail_json = {{"refresh_token", "r"}};
  e.client_ts = "";
  telemetry::enqueue_diagnostic_event(true, std::nullopt, e);
  auto lines = spool_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto j = common::OJson::parse(lines[0]);
  EXPECT_EQ(j["file_ext"], "targz");
  EXPECT_EQ(j["message"], "at <LOCAL_PATH.pdf> token Bearer [REDACTED]");
  EXPECT_EQ(j["detail_json"]["refresh_token"], "[REDACTED]");
  EXPECT_EQ(j["client_ts"].get<std::string>().size(), 20u);
  EXPECT_TRUE(j["page_count"].is_null());
  EXPECT_EQ(j.begin().key(), "severity");
}

TEST(Spool, BlankLinesGoAndTheNewest200Stay) {
  MakerEnv env;
  std::filesystem::create_directories(env.data_dir());
  {
    std::ofstream out(telemetry::spool_path());
    out << "\n\n   \n";
  }
  for (int i = 0; i < 201; ++i) telemetry::enqueue_diagnostic_event(true, std::nullopt, event("n" + std::to_string(i)));
  auto lines = spool_lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_NE(lines.front().find("\"n1\""), std::string::npos);
}

struct Uploading {
  MakerEnv env;
  StandIn server;
  Uploading() { setenv("PM_API_BASE_URL", server.base().c_str(), 1); }
  ~Uploading() { unsetenv("PM_API_BASE_URL"); }
  void spool(int n) {
    for (int i = 0; i < n; ++i) telemetry::enqueue_diagnostic_event(true, std::nullopt, event("e" + std::to_string(i)));
  }
};

TEST(Upload, OffSendsNothing) {
  Uploading u;
  u.spool(3);
  telemetry::flush_spool_once(false, false);
  EXPECT_TRUE(u.server.requests().empty());
  EXPECT_EQ(spool_lines().size(), 3u);
}

TEST(Upload, AcceptedBatchLeavesTheSpoolRefusedOneStays) {
  Uploading u;
  u.spool(30);
  u.server.cue("/v1/telemetry/batch", {{"status", 500}, {"body", {{"ok", false}}}});
  telemetry::flush_spool_once(true, false);
  EXPECT_EQ(spool_lines().size(), 30u);
  telemetry::flush_spool_once(true, false);
  auto lines = spool_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines.front().find("\"e25\""), std::string::npos);
  auto sent = u.server.requests_to("/v1/telemetry/batch");
  ASSERT_EQ(sent.size(), 2u);
  auto body = common::OJson::parse(sent[1]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "device_fingerprint_hash", "edition", "events",
                                            "os_platform", "os_version"}));
  EXPECT_EQ(body["events"].size(), 25u);
  EXPECT_EQ(body["os_platform"].get<std::string>().rfind("linux-", 0), 0u);
  EXPECT_EQ(body["os_version"], "linux");
  EXPECT_TRUE(sent[1]["authorization"].is_null()) << "not signed in: no Authorization";
}

TEST(Upload, InvalidLinesAreDroppedWithTheBatch) {
  Uploading u;
  std::filesystem::create_directories(u.env.data_dir());
  {
    std::ofstream out(telemetry::spool_path());
    out << "{broken\n";
  }
  u.spool(3);
  telemetry::flush_spool_once(true, false);
  EXPECT_TRUE(spool_lines().empty());
  auto sent = u.server.requests_to("/v1/telemetry/batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(common::Json::parse(sent[0]["body"].get<std::string>())["events"].size(), 3u);

  std::ofstream(telemetry::spool_path()) << "{a\n{b\n";
  telemetry::flush_spool_once(true, false);
  EXPECT_FALSE(std::filesystem::exists(telemetry::spool_path())) << "all invalid: the file goes";
}

TEST(Upload, SignedInUploadCarriesTheBearerToken) {
  Uploading u;
  auth::PersistedAuthState st;
  st.access_token = "tok-123456";
  ASSERT_TRUE(auth::save_persisted_state(st).ok());
  u.spool(1);
  telemetry::flush_spool_once(true, false);
  auto sent = u.server.requests_to("/v1/telemetry/batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["authorization"], "Bearer tok-123456");
}

TEST(Upload, PlainHttpToARemoteHostSendsNothing) {
  MakerEnv env;
  setenv("PM_API_BASE_URL", "http://telemetry.example", 1);
  for (int i = 0; i < 2; ++i) telemetry::enqueue_diagnostic_event(true, std::nullopt, event("x"));
  telemetry::flush_spool_once(true, false);
  unsetenv("PM_API_BASE_URL");
  EXPECT_EQ(spool_lines().size(), 2u);
}

// The process exits while an upload is on its way: exit ends the transfer and waits for the
// thread, so nothing runs on into what exit has cleaned up, and the unsent events stay spooled.
TEST(Upload, ExitDuringAnUploadEndsItAndKeepsTheSpool) {
  Uploading u;
  u.spool(3);
  u.server.cue("/v1/telemetry/batch", {{"stall", 30}});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        alarm(20);  // a hang fails the test by the signal
        telemetry::trigger_flush_async(true, false);
        for (int i = 0; i < 200 && u.server.requests_to("/v1/telemetry/batch").empty(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(u.server.requests_to("/v1/telemetry/batch").empty() ? 3 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15)) << "not the 30 s stall";
  EXPECT_EQ(spool_lines().size(), 3u);
}

// Exit right after an upload is asked for, at every point of its way: each process ends by its
// own exit, never by a fault in the thread.
TEST(Upload, ExitRightAfterAnUploadIsAskedForIsClean) {
  Uploading u;
  for (int round = 0; round < 12; ++round) {
    u.spool(1);
    EXPECT_EXIT(
        {
          alarm(20);  // a hang fails the test by the signal
          telemetry::trigger_flush_async(true, false);
          std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << "round " << round;
  }
}

// The hook hands the signal on to what was there before it: the default action (death by the
// signal), or in the sanitizer build the sanitizer's report, which ends the process with status 1.
static bool died_of_segv(int status) {
#if defined(VT_ADDRESS_SANITIZER)
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

TEST(CrashHook, FatalSignalIsSpooledThenUploadedAtTheNextStart) {
  Uploading u;
  ASSERT_EXIT(
      {
        telemetry::install_panic_hook();
        raise(SIGSEGV);
      },
      died_of_segv, "");
  auto lines = spool_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto e = common::OJson::parse(lines[0]);
  EXPECT_EQ(e["severity"], "fatal");
  EXPECT_EQ(e["category"], "crash");
  EXPECT_EQ(e["event_name"], "core_fatal_signal");
  EXPECT_NE(e["message"].get<std::string>().find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(e["client_ts"].get<std::string>().size(), 20u);
  // The next start: diagnostics on, the crash line goes out and leaves the spool.
  telemetry::flush_spool_once(true, false);
  EXPECT_TRUE(spool_lines().empty());
  auto sent = u.server.requests_to("/v1/telemetry/batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]["body"].get<std::string>().find("core_fatal_signal"), std::string::npos);
}

TEST(CrashHook, CrashTextsAreSanitised) {
  MakerEnv env;
  telemetry::record_crash("cannot open /home/ada/secret plan.pdf", "/home/ada/src/x.cpp:1:2", "w");
  auto e = common::OJson::parse(spool_lines().at(0));
  EXPECT_EQ(e["message"].get<std::string>().find("ada"), std::string::npos) << e["message"];
  EXPECT_EQ(e["detail_json"]["location"], "<LOCAL_PATH>");
}

}  // namespace
