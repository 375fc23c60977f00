// A vault for the case analysis and the case-level calls: a project database with two projects,
// the scripted stand-in core.cli (fixtures/analysis_cli.py) whose plan the test writes, and a
// shell handle that records every "analysis-event".
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/headless_app.h"
#include "common/json.h"
#include "db/schema.h"
#include "proc_util/process.h"
#include "shell/app_handle.h"
#include "sidecar_fixture.h"
#include "state/app_state.h"

namespace analysis_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EventLog : public EventLogApp {
 public:
  explicit EventLog(state::AppState& s) : EventLogApp(&s, "analysis-event") {}
  // Any stage other than "running" ends the wait, so a failed or cancelled job releases it just as
  // a finished one does.
  bool wait_end() {
    return wait_for([](const common::Json& e) { return e["stage"] != "running"; });
  }
};

// Settings with one local plan (loopback), so that model-backed actions resolve.
inline state::VlmSettings local_plan_settings(std::uint32_t workers = 5) {
  state::VlmSettings s = state::VlmSettings::defaults();
  state::ModelProfile p;
  p.id = "prof_local";
  p.name = "本机";
  p.mode = "local";
  p.provider = "ollama";
  p.base_url = "http://127.0.0.1:11434/v1";
  p.api_key = "k-1";
  p.vlm_model = "qwen-vl";
  p.llm_model = "qwen";
  p.requires_api_key = false;
  s.profiles = {p};
  // Must equal the id of a plan in the list, since the active plan is looked up by id.
  s.active_profile_id = p.id;
  s.auto_route_by_security = true;
  s.workers = workers;
  return s;
}

struct AnalysisVault {
  // Member order matters: the paths below are built from this directory, and destruction runs in
  // reverse. The handle goes before the state it points to, and the directory outlives both.
  TempDir dir;
  fs::path vault = dir.path() / "vault";
  fs::path db = vault / "out/vault/vantrel.db";
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<EventLog> app;

  // No compute plan at all by default.
  static state::VlmSettings no_plan() {
    state::VlmSettings s = state::VlmSettings::defaults();
    s.profiles.clear();
    return s;
  }

  explicit AnalysisVault(state::VlmSettings settings = no_plan()) {
    fs::create_directories(vault / "core");
    const fs::path src(VT_SOURCE_DIR);
    fs::copy_file(src / "runtime/core/schema.sql", vault / "core/schema.sql");
    fs::copy_file(src / "tests/sidecar/fixtures/analysis_cli.py", vault / "core/cli.py");
    std::ofstream(vault / "core/__init__.py") << "";
    // Runs after the schema file is copied into the vault and before the insert below, which needs
    // the cases table.
    auto st = db::ensure_schema(db, vault);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    // The two projects differ in security level, so a test can pick a local-only case or one open
    // to the hosted service.
    sql("INSERT INTO cases (id, name, security_level) VALUES ('case_1', '课题', 'local_only'), "
        "('case_2', '公开课题', 'saas')");
    state = std::make_unique<state::AppState>(vault, db, real_python(), std::move(settings));
    app = std::make_unique<EventLog>(*state);
  }

  // Jobs hold the state and the handle: every one ends before they go.
  ~AnalysisVault() {
    // Waits at most 3000 rounds of 20 ms, about a minute, so a stuck job cannot hang the test run
    // for good.
    for (int i = 0; i < 3000 && state->job_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);  // the last event's emit returns
  }

  // Runs the statements in a Python child, with the database path and SQL passed as separate
  // arguments, so quotes in the SQL need no escaping. executescript accepts several statements at
  // once. A failure is reported through EXPECT, so the test continues.
  void sql(const std::string& text) const {
    proc_util::Command c;
    c.program = real_python();
    c.args = {"-c",
              "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); "
              "c.commit()",
              db.string(), text};
    auto r = proc_util::run(c);
    EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
  }
  // The temporary stream closes at the end of the statement, so the whole plan is on disk before
  // the caller starts a job. A later call replaces the earlier plan.
  void plan(const common::Json& p) const { std::ofstream(vault / "plan.json") << p.dump(); }
  // Reads one JSON value per line, in file order. If no call has been logged the file cannot be
  // opened and the result is empty.
  std::vector<common::Json> calls() const {
    std::vector<common::Json> out;
    std::ifstream in(vault / "calls.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(common::Json::parse(line));
    return out;
  }
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

using proc_util::process_gone;

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

}  // namespace analysis_test
