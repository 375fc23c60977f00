/*
 * Drives run_cli_stage against a scripted child process and checks what reaches the caller:
 * progress records, arguments and environment, failure texts and cancellation. The tests go
 * through run_stage, which gathers the callback's reports next to the final status. The verb picks
 * how the child behaves. Cancellation tests share a JobControl with the stage, since that object
 * carries both the cancel flag and the id of the running child.
 */
#include "sidecar/cli_stage.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "proc_util/process.h"
#include "sidecar_fixture.h"

namespace {

using namespace std::chrono_literals;
using sidecar::StageProgress;

struct Seen {
  std::string message;
  // Empty means the line gave no usable number, which is distinct from a reported zero.
  std::optional<std::uint64_t> done, total, tokens;
  bool operator==(const Seen&) const = default;
};

struct StageRun {
  common::Status result = common::ok_status();
  std::vector<Seen> seen;
};

// The presence of a config decides the mode: with one the stage runs as "llm", without one as
// "rules". The python argument lets a test name an interpreter that does not exist.
StageRun run_stage(const SidecarVault& v, const std::shared_ptr<state::JobControl>& job,
                   const std::string& verb, const std::optional<std::string>& config = {},
                   std::function<void(const StageProgress&)> extra = {},
                   std::filesystem::path python = real_python()) {
  StageRun run;
  run.result = sidecar::run_cli_stage(
      job, python, v.vault, v.db,
      {.verb = verb, .case_id = "case_1", .mode = config ? "llm" : "rules", .ui_lang = "ja", .config = config},
      [&](const StageProgress& p) {
        EXPECT_EQ(p.stage, "running");
        run.seen.push_back({p.message, p.done, p.total, p.total_tokens});
        // Called after the line is recorded, so a hook that cancels the job still leaves that line
        // in seen.
        if (extra) extra(p);
      });
  return run;
}

using proc_util::process_gone;

// Polls because a killed process disappears some time after the stage returns; the check after the
// loop covers the last sleep.
bool settles(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

TEST(CliStage, ProgressLinesOfEveryShape) {
  SidecarVault v;
  auto run = run_stage(v, std::make_shared<state::JobControl>(), "lines");
  ASSERT_TRUE(run.result) << run.result.error();
  const std::string busy = "处理中…";
  // The rows marked with it are valid JSON without a usable message: either not an object, or an
  // object whose message is a number. They still count as progress. Fractions, negatives and
  // quoted numbers are dropped, while 18446744073709551615, the largest 64-bit unsigned value,
  // must survive without rounding.
  std::vector<Seen> want = {
      {"第一步", 3, 10, std::nullopt},
      {busy, {}, {}, {}},  // 42
      {busy, {}, {}, {}},  // [1, 2]
      {busy, {}, {}, {}},  // "text"
      {busy, {}, {}, {}},  // done 2.0, total -1, total_tokens "2", message 5
      {"tokens", {}, {}, 18446744073709551615ull},
      {"crlf", 0, {}, {}},
      {"no newline at end", {}, {}, {}},
  };
  EXPECT_EQ(run.seen, want);
}

TEST(CliStage, ArgumentsInputFolderAndEnvironment) {
  SidecarVault v;
  ::setenv("VT_TEST_INHERITED", "yes", 1);
  // Both runs happen while the extra variable is set in this process, so the child can show that
  // it inherits the environment.
  auto with = run_stage(v, std::make_shared<state::JobControl>(), "echo",
                        std::string(R"({"case_id":"case_1","vlm":{"model":"m"}})"));
  auto without = run_stage(v, std::make_shared<state::JobControl>(), "echo");
  ::unsetenv("VT_TEST_INHERITED");
  ASSERT_TRUE(with.result) << with.result.error();
  ASSERT_TRUE(without.result) << without.result.error();
  ASSERT_EQ(with.seen.size(), 1u);
  ASSERT_EQ(without.seen.size(), 1u);

  auto got = common::Json::parse(with.seen[0].message);
  std::vector<std::string> argv = {"--db", v.db.string(), "--vault-root", v.vault.string(),
                                   "echo", "--case-id=case_1", "--mode=llm",
                                   "--event-stream", "--ui-lang=ja", "--config-stdin"};
  EXPECT_EQ(got["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_EQ(got["stdin"], R"({"case_id":"case_1","vlm":{"model":"m"}})");
  EXPECT_EQ(got["cwd"], v.vault.string());
  EXPECT_EQ(got["env"], common::Json({{"PYTHONUTF8", "1"},
                                      {"PYTHONIOENCODING", "utf-8"},
                                      {"PM_EDITION", "vantrel"},
                                      {"VT_TEST_INHERITED", "yes"}}));

  auto got2 = common::Json::parse(without.seen[0].message);
  // Without a config the trailing --config-stdin flag goes, and index 6, the mode, becomes rules;
  // the other arguments stay the same.
  argv.pop_back();
  argv[6] = "--mode=rules";
  EXPECT_EQ(got2["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_TRUE(got2["stdin"].is_null());
}

TEST(CliStage, FailureTexts) {
  SidecarVault v;
  // Standard error is passed on whole when there is some. If it is blank the exit code fills the
  // text, and a child killed by a signal counts as -1.
  struct Case {
    std::string verb;
    std::string want;
  } cases[] = {
      {"traceback",
       "Traceback (most recent call last):\n  File \"x.py\", line 1, in <module>\n    boom()\n"
       "    ^^^^^^\nValueError: 坏了"},
      {"blank2", "分析子进程异常退出 (code=2)"},
      {"selfkill", "分析子进程异常退出 (code=-1)"},
  };
  for (const auto& c : cases) {
    auto run = run_stage(v, std::make_shared<state::JobControl>(), c.verb);
    ASSERT_FALSE(run.result) << c.verb;
    EXPECT_EQ(run.result.error(), c.want);
  }
}

TEST(CliStage, InterpreterThatCannotStart) {
  SidecarVault v;
  auto job = std::make_shared<state::JobControl>();
  auto run = run_stage(v, job, "lines", {}, {}, v.vault / "no-python");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "无法启动分析引擎 (lines): No such file or directory");
  // A failed start must leave no process id on the job, where a later cancel could signal it, and
  // must not be mistaken for a cancellation.
  EXPECT_FALSE(job->take_child());
  EXPECT_FALSE(job->cancelled());
}

TEST(CliStage, ChattyStandardErrorNeverWedgesTheStage) {
  SidecarVault v;
  auto run = run_stage(v, std::make_shared<state::JobControl>(), "flood");
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().ends_with("\nRuntimeError: 最后一行")) << run.result.error().substr(0, 80);
  // The kept text is capped at 65536 bytes, and since the final line has to survive, it is the
  // beginning that is dropped.
  EXPECT_LE(run.result.error().size(), std::size_t{64 * 1024});
  EXPECT_EQ(run.seen, (std::vector<Seen>{{"still here", {}, {}, {}}}));
}

// Progress before the bad line is kept and later lines are ignored, yet the child's exit status
// still decides the result.
TEST(CliStage, LineThatIsNotUtf8StopsReadingButNotTheStage) {
  SidecarVault v;
  auto run = run_stage(v, std::make_shared<state::JobControl>(), "badutf8");
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.seen, (std::vector<Seen>{{"ok", {}, {}, {}}}));
}

TEST(CliStage, CancelKillsTheChildAndItsHelpers) {
  SidecarVault v;
  auto app = v.app();
  auto job = app->register_job("anm_0123456789");
  // Shared because std::function copies its target. A promise can be set only once, so the hook
  // relies on this verb reporting a single progress line.
  auto started = std::make_shared<std::promise<void>>();
  auto stage = std::async(std::launch::async, [&] {
    return run_stage(v, job, "hang", {}, [started](const StageProgress&) { started->set_value(); });
  });
  // The progress line is the signal that the child is running and has written its helper's id; if
  // the file were missing, gpid would stay 0 and the assertion below would stop the test.
  ASSERT_EQ(started->get_future().wait_for(10s), std::future_status::ready);
  int gpid = 0;
  std::ifstream(v.vault / "gpid.txt") >> gpid;
  ASSERT_GT(gpid, 0);
  EXPECT_FALSE(process_gone(gpid));

  EXPECT_TRUE(app->cancel_job("anm_0123456789"));
  ASSERT_EQ(stage.wait_for(10s), std::future_status::ready);
  auto run = stage.get();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "CANCELLED");
  EXPECT_FALSE(job->take_child());  // the stage took its child back
  EXPECT_TRUE(settles([&] { return process_gone(gpid); }));
}

TEST(CliStage, JobCancelledBeforeTheStageKillsTheNewChildAtOnce) {
  SidecarVault v;
  auto job = std::make_shared<state::JobControl>();
  job->cancel();
  auto start = std::chrono::steady_clock::now();
  auto run = run_stage(v, job, "hang");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "CANCELLED");
  // The hang verb does not finish by itself, so returning within ten seconds shows that the child
  // was killed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The cancel flag outranks a clean exit status, so a caller that cancelled is not told that the
// stage succeeded.
TEST(CliStage, ChildThatSucceedsAfterTheCancelStillEndsCancelled) {
  SidecarVault v;
  auto job = std::make_shared<state::JobControl>();
  // The last line comes at the end of output, when the child is done and exits with 0.
  auto run = run_stage(v, job, "lines", {}, [&](const StageProgress& p) {
    if (p.message == "no newline at end") job->cancel();
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "CANCELLED");
}

TEST(CliStage, StageWhoseChildWasReplacedNeitherStealsNorWaits) {
  SidecarVault v;
  auto job = std::make_shared<state::JobControl>();
  int ours = 0;
  const int other = 0x3ffffff0;  // a process id no one has
  // Swaps the child's id on the job for another while the stage runs. A second progress line would
  // store the substitute in ours, so the verb must report just once.
  auto run = run_stage(v, job, "tick", {}, [&](const StageProgress&) {
    ours = job->take_child().value_or(0);
    job->set_child(other);
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "CANCELLED");
  EXPECT_EQ(job->take_child(), other);  // handed back, untouched
  ASSERT_GT(ours, 0);
  // Not waited for by the stage, yet reaped once it ends: no zombie stays.
  EXPECT_TRUE(settles([&] { return ::kill(ours, 0) != 0 && errno == ESRCH; }));
}

}  // namespace
