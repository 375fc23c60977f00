// What a project's imports leave for the user, kept in the vault's database by the core from
// the events of every batch it runs: the failed file with its failure's kind, the file stored
// without its content with its note; a clean import of the file drops it; other projects' imports
// leave it alone; dismissing forgets the project's outcomes.
#include "importing/import_outcomes.h"

#include <gtest/gtest.h>

#include "import_fixture.h"
#include "importing/batch_import.h"

namespace {

using common::Json;
using import_test::ImportVault;
namespace fs = std::filesystem;

// A handle that records the names of every event and the payloads of "data-mutated".
class OutcomeAnnouncingApp : public import_test::CaptureApp {
 public:
  using CaptureApp::CaptureApp;
  // Records before forwarding, so by the time the base class has seen a "data-mutated" event its
  // payload is already in announced_.
  void emit(const std::string& event, const std::string& payload) override {
    if (event == "data-mutated") {
      // The lock covers only the push and is released before CaptureApp::emit runs, so mu_ is not
      // held while the base class does its own work.
      std::lock_guard lock(mu_);
      announced_.push_back(Json::parse(payload));
    }
    CaptureApp::emit(event, payload);
  }
  // Returns a copy made under the lock, so a test can walk the list while a batch may still be
  // emitting.
  std::vector<Json> announced() const {
    std::lock_guard lock(mu_);
    return announced_;
  }

 private:
  // Mutable because announced() is const and still has to lock it.
  mutable std::mutex mu_;
  std::vector<Json> announced_;
};

state::VlmSettings outcomes_one_at_a_time() {
  state::VlmSettings s;
  // One worker keeps a batch's files from running side by side; the first test reads its outcomes
  // by position, broken.txt and then talk.txt.
  s.workers = 1;
  return s;
}

importing::BatchImportRequest outcome_batch(const std::string& case_id, const std::vector<fs::path>& files) {
  importing::BatchImportRequest r = import_test::batch_for(files);
  r.case_id = case_id;
  // Ids restart at qi_0 in each batch, so other.txt in case_2 gets the same id that broken.txt had
  // in case_1. An item id therefore does not identify a file across batches.
  for (std::size_t i = 0; i < r.items.size(); ++i) r.items[i].item_id = "qi_" + std::to_string(i);
  return r;
}

// Runs the batch through the outcome-noting handle, as the command does, to its end.
void run_outcomes(ImportVault& v, OutcomeAnnouncingApp& app, const importing::BatchImportRequest& req) {
  // The observing sink has to exist before the batch starts, because the batch emits into it and
  // not straight into app.
  common::EventSink& observed = importing::observe_outcomes(app, v.db, req);
  auto started = importing::spawn_batch_import(observed, *v.state, req);
  // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string job = started->job_id;
  // The batch runs on after spawning, so wait for its closing event. Matching the job id matters
  // because one app serves several batches within a test.
  ASSERT_TRUE(app.wait_for(
      [&](const Json& e) {
        // Either ending is accepted, so a cancelled batch does not sit out the full 60 seconds.
        return e["job_id"] == job && (e["stage"] == "batch_completed" || e["stage"] == "batch_cancelled");
      },
      std::chrono::seconds(60)));
}

// Flattens each outcome to "filename:state", such as "broken.txt:failed", dropping the directory
// so that expectations need no vault path. A listing error fails the test and yields an empty
// list.
std::vector<std::string> outcome_states(const ImportVault& v, const std::string& case_id) {
  auto listed = importing::list_import_outcomes(v.db, case_id);
  EXPECT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> out;
  for (const auto& o : listed.ok() ? *listed : std::vector<importing::ImportOutcome>{})
    out.push_back(fs::path(o.pdf_path).filename().string() + ":" + o.state);
  return out;
}

TEST(ImportOutcomes, AFailureStaysInTheVaultUntilItsFileIsImportedCleanlyOrDismissed) {
  ImportVault v(true, outcomes_one_at_a_time());
  // The second project needs its own row in cases before a batch is run for it further down.
  v.sql("INSERT INTO cases (id, name, security_level) VALUES ('case_2', '别的课题', 'local_only')");
  OutcomeAnnouncingApp app(*v.state);
  Json missing = Json::array({Json{{"event", "content_unavailable"},
                                   {"page", 1},
                                   {"reason", "未配置语音转写服务"},
                                   {"setup", "请配置语音转写服务后重新导入。"},
                                   {"cause", "speech_service_missing"}}});
  // The planned exit status 3 comes back below as the failure code RUNNER_EXIT_3.
  const fs::path broken = v.plan("broken.txt", {{"exit", 3}, {"blocks", false}});
  // This file ends without a failure, but its only page reports content_unavailable, which makes
  // it needs_attention and not failed.
  const fs::path talk = v.plan("talk.txt", {{"events", missing}, {"pages", 1}});
  const fs::path fine = v.plan("fine.txt", {{"pages", 1}});
  run_outcomes(v, app, outcome_batch("case_1", {broken, talk, fine}));

  auto listed = importing::list_import_outcomes(v.db, "case_1");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Three files went in and two outcomes remain: fine.txt imported cleanly and leaves nothing
  // behind.
  ASSERT_EQ(listed->size(), 2u);
  const auto& failed = (*listed)[0];
  EXPECT_EQ(failed.pdf_path, broken.string());
  EXPECT_EQ(failed.file_name, "broken.txt");
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.failure_code, "RUNNER_EXIT_3");
  EXPECT_EQ(failed.error_kind, "import.engine_failed");
  EXPECT_EQ(failed.error_fields["code"], "RUNNER_EXIT_3");
  EXPECT_FALSE(failed.message.empty());
  const auto& unread = (*listed)[1];
  EXPECT_EQ(unread.state, "needs_attention");
  EXPECT_EQ(unread.final_note["cause"], "speech_service_missing");
  // Each kept outcome was announced with its project, for every page of the core.
  std::size_t announced = 0;
  for (const auto& a : app.announced())
    if (a["command"] == "import_outcome" && a["caseId"] == "case_1") ++announced;
  // A lower bound, since the check is that both outcomes were announced, not that nothing else
  // was.
  EXPECT_GE(announced, 2u);

  // A clean batch of another project leaves this project's outcomes alone.
  run_outcomes(v, app, outcome_batch("case_2", {v.plan("other.txt", {{"pages", 1}})}));
  EXPECT_EQ(outcome_states(v, "case_1"), (std::vector<std::string>{"broken.txt:failed", "talk.txt:needs_attention"}));
  EXPECT_TRUE(outcome_states(v, "case_2").empty());

  // The failed file, imported again cleanly, drops its outcome; the other stays.
  v.plan("broken.txt", {{"pages", 1}});
  // Uses the path from the first plan: the outcome is dropped by importing the same file again,
  // now planned to succeed.
  run_outcomes(v, app, outcome_batch("case_1", {broken}));
  EXPECT_EQ(outcome_states(v, "case_1"), (std::vector<std::string>{"talk.txt:needs_attention"}));

  // Dismissing forgets the project's outcomes.
  ASSERT_TRUE(importing::forget_import_outcomes(v.db, "case_1").ok());
  EXPECT_TRUE(outcome_states(v, "case_1").empty());
}

TEST(ImportOutcomes, ACancelledImportLeavesTheEarlierFailureAsItWas) {
  ImportVault v(true, outcomes_one_at_a_time());
  OutcomeAnnouncingApp app(*v.state);
  const fs::path broken = v.plan("broken.txt", {{"exit", 3}, {"blocks", false}});
  run_outcomes(v, app, outcome_batch("case_1", {broken}));
  ASSERT_EQ(outcome_states(v, "case_1"), (std::vector<std::string>{"broken.txt:failed"}));
  // Run again and cancel before it reaches the file: a cancelled item is no outcome.
  auto req = outcome_batch("case_1", {broken});
  // Spelled out instead of calling run_outcomes, which blocks until the batch ends and would leave
  // no moment to cancel.
  common::EventSink& observed = importing::observe_outcomes(app, v.db, req);
  auto started = importing::spawn_batch_import(observed, *v.state, req);
  ASSERT_TRUE(started.ok()) << started.error();
  v.state->cancel_job(started->job_id);
  const std::string job = started->job_id;
  // Only batch_cancelled ends this wait, so a batch that ran to completion cannot pass for a
  // cancelled one.
  ASSERT_TRUE(app.wait_for([&](const Json& e) { return e["job_id"] == job && e["stage"] == "batch_cancelled"; },
                           std::chrono::seconds(60)));
  EXPECT_EQ(outcome_states(v, "case_1"), (std::vector<std::string>{"broken.txt:failed"}));
}

TEST(ImportOutcomes, ADeletedProjectTakesItsOutcomesWithIt) {
  ImportVault v(true, outcomes_one_at_a_time());
  OutcomeAnnouncingApp app(*v.state);
  run_outcomes(v, app, outcome_batch("case_1", {v.plan("broken.txt", {{"exit", 3}, {"blocks", false}})}));
  ASSERT_EQ(outcome_states(v, "case_1").size(), 1u);
  v.sql("PRAGMA foreign_keys = ON; DELETE FROM cases WHERE id = 'case_1';");
  EXPECT_TRUE(outcome_states(v, "case_1").empty());
}

TEST(ImportOutcomes, WhatAnEventSaysOfItsItem) {
  importing::BatchImportRequest req;
  req.case_id = "case_1";
  // The events below carry only the name a.pdf, so the full path and the page range "2-3" expected
  // later can come only from this request item, found through item_index 0.
  req.items.push_back({.item_id = "qi_a", .pdf_path = "/f/a.pdf", .pages = "2-3", .replace = {}, .provenance = {}});
  struct Case {
    const char* name;
    Json event;
    std::optional<std::string> want;  // "forget", a state, or nothing
  };
  // Every count at zero is what makes a completion clean; the copy below raises ocr_pages to 2,
  // and that alone turns "forget" into "review".
  const Json clean{{"status", "done"}, {"repaired_pages", 0}, {"ocr_pages", 0},
                   {"unextracted_pages", 0}, {"imageless_pages", 0}, {"doubtful_pages", 0}};
  Json ocr = clean;
  ocr["ocr_pages"] = 2;
  // Builds an event for item 0. Keys in extra are added to the defaults or overwrite them.
  auto ev = [](const char* stage, Json extra = Json::object()) {
    Json e{{"job_id", "job_1"}, {"item_id", "qi_a"}, {"item_index", 0}, {"case_id", "case_1"},
           {"file_name", "a.pdf"}, {"stage", stage}, {"event", "x"}, {"message", "m"}};
    e.update(extra);
    return e;
  };
  // Two rows say "failed" and still expect no change: one has an empty item_id, so it speaks for
  // the batch, and the other has index 5 in a request of one item.
  const Case cases[] = {
      {"a step on the way", ev("transcribing"), std::nullopt},
      {"a cancelled item", ev("cancelled"), std::nullopt},
      {"a batch's own line", Json{{"stage", "failed"}, {"item_id", ""}, {"item_index", 0}}, std::nullopt},
      {"an item past the request", [&] { Json e = ev("failed"); e["item_index"] = 5; return e; }(), std::nullopt},
      {"a clean completion", ev("completed", {{"quality", clean}}), "forget"},
      {"a completion without a check", ev("completed"), "forget"},
      {"a completion with pages read by OCR", ev("completed", {{"quality", ocr}}), "review"},
      {"stored without its content", ev("needs_attention"), "needs_attention"},
      {"a failure", ev("failed", {{"error_kind", "import.pdf_encrypted"}, {"error_fields", {{"detail", "d"}}}}), "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto change = importing::outcome_of_event(c.event, req);
    // No expected value means the event must leave the stored outcomes untouched, so there is
    // nothing further to inspect.
    if (!c.want) {
      EXPECT_FALSE(change.has_value());
      continue;
    }
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->outcome.pdf_path, "/f/a.pdf");
    // Path and pages are checked for "forget" as well, since a removal must also say which file it
    // concerns.
    EXPECT_EQ(change->outcome.pages, std::optional<std::string>("2-3"));
    if (*c.want == "forget") {
      EXPECT_TRUE(change->forget);
    } else {
      EXPECT_FALSE(change->forget);
      EXPECT_EQ(change->outcome.state, *c.want);
    }
  }
  // The table compares only the state, so the failure's details are checked separately here.
  auto failed = importing::outcome_of_event(ev("failed", {{"error_kind", "import.pdf_encrypted"}, {"error_fields", {{"detail", "d"}}}}), req);
  EXPECT_EQ(failed->outcome.error_kind, "import.pdf_encrypted");
  EXPECT_EQ(failed->outcome.error_fields, (Json{{"detail", "d"}}));
  // The code is taken from the event's "event" field, which the ev helper sets to "x".
  EXPECT_EQ(failed->outcome.failure_code, "x");
}

}  // namespace
