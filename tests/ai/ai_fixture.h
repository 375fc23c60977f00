// A vault for the research assistant's tests: the sidecar runtime's `core/` package (or a
// scripted stand-in chat agent), a project database with one document of two pages, settings
// whose one compute plan points at the loopback model server, and a shell handle that
// records every "chat-event".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../db/support/db_test_env.h"
#include "../sidecar/sidecar_fixture.h"
#include "../support/headless_app.h"
#include "../support/model_server.h"
#include "common/json.h"
#include "db/schema.h"
#include "proc_util/process.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace ai_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CaptureApp : public HeadlessApp {
 public:
  explicit CaptureApp(state::AppState& s) : HeadlessApp(&s) {}
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({event, payload});
    cv_.notify_all();
  }

  // The payloads of one event name, parsed.
  std::vector<common::Json> of(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<common::Json> out;
    for (const auto& [event, payload] : events_)
      if (event == name) out.push_back(common::Json::parse(payload));
    return out;
  }
  std::vector<std::string> raw(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [event, payload] : events_)
      if (event == name) out.push_back(payload);
    return out;
  }
  bool wait_for(const std::function<bool(const common::Json&)>& pred, const std::string& name,
                std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& [event, payload] : events_)
        if (event == name && pred(common::Json::parse(payload))) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The one plan of the settings: a local endpoint at `base_url`.
inline state::VlmSettings settings_with_plan(const std::string& base_url,
                                             const std::string& model = "test-model",
                                             const std::string& mode = "local") {
  state::VlmSettings s = state::VlmSettings::defaults();
  state::ModelProfile p;
  p.id = "prof_test";
  p.name = "测试模型";
  p.mode = mode;
  p.provider = "openai_compat";
  p.base_url = base_url;
  p.api_key = " sk-test-key ";
  p.vlm_model = model;
  p.llm_model = model;
  p.requires_api_key = false;
  s.profiles = {p};
  s.active_profile_id = p.id;
  s.auto_route_by_security = true;
  return s;
}

struct AiVault {
  db_test::TempDir dir;
  fs::path vault = dir.path() / "vault";
  fs::path db = vault / "out/vault/vantrel.db";
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<CaptureApp> app;

  // `agent`: a scripted stand-in for core/chat_agent.py; empty for the runtime's own package.
  explicit AiVault(state::VlmSettings settings, const std::string& agent = "",
                   std::string python = real_python()) {
    const fs::path src = fs::path(VT_SOURCE_DIR) / "runtime/core";
    fs::create_directories(vault / "core");
    for (const auto& entry : fs::directory_iterator(src))
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), vault / "core" / entry.path().filename());
    if (!agent.empty()) {
      fs::remove(vault / "core/chat_agent.py");
      fs::copy_file(fs::path(VT_SOURCE_DIR) / "tests/ai/fixtures" / agent,
                    vault / "core/chat_agent.py");
    }
    auto st = db::ensure_schema(db, vault);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    exec(R"SQL(
      INSERT INTO cases (id, name, security_level) VALUES ('case_1', '课题', 'local_only');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_1', 'case_1', '借款合同');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path, width, height,
                         orientation) VALUES
        ('pg_1', 'case_1', 'doc_1', 1, 'img/1.png', 800, 1000, 0),
        ('pg_2', 'case_1', 'doc_1', 2, 'img/2.png', 800, 1000, 0),
        ('pg_3', 'case_1', 'doc_1', 3, 'img/3.png', 800, 1000, 0);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, block_type,
                          content_text, content_markdown) VALUES
        ('b_1', 'case_1', 'doc_1', 'pg_1', 0, 'body', 'paragraph', '借款合同约定年利率为百分之十二。', NULL),
        ('b_2', 'case_1', 'doc_1', 'pg_1', 1, NULL, 'table', '利息表', '| 年 | 利息 |'),
        ('b_3', 'case_1', 'doc_1', 'pg_1', 2, NULL, 'paragraph', '   ', NULL),
        ('b_4', 'case_1', 'doc_1', 'pg_2', 0, NULL, 'paragraph', '担保人承担连带责任。', '   '),
        ('b_5', 'case_1', 'doc_1', 'pg_3', 0, NULL, 'paragraph', '  ', NULL);
    )SQL");
    state = std::make_unique<state::AppState>(vault, db, std::move(python), std::move(settings));
    app = std::make_unique<CaptureApp>(*state);
  }

  // Jobs hold the state and the handle: every one ends before they go.
  ~AiVault() {
    for (int i = 0; i < 3000 && state->job_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);  // the last event's emit returns
  }

  void exec(const std::string& sql) const {
    auto c = db_test::open(db);
    db_test::exec(c, sql);
  }
  std::string scalar(const std::string& sql) const {
    auto c = db_test::open(db);
    return db_test::scalar(c, sql);
  }
};

// Processes of this user whose command line holds `needle` and whose working directory is
// `cwd`: the children a job left running.
inline int processes_running(const std::string& needle, const fs::path& cwd) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is looked at: its files then read empty.
    if (proc_util::read_proc_file((entry.path() / "cmdline").string()).find(needle) ==
        std::string::npos)
      continue;
    std::error_code e2;
    if (fs::read_symlink(entry.path() / "cwd", e2) != cwd) continue;
    if (proc_util::process_gone(std::stoi(pid))) continue;
    ++n;
  }
  return n;
}

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

}  // namespace ai_test
