// A vault for import tests: the scripted engine as the page-transcription runner, a stand-in
// core.cli (ingest, extract, unpack-zip), a project database with one project, and a shell
// handle that records every "import-progress" event.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../sidecar/sidecar_fixture.h"
#include "../support/headless_app.h"
#include "common/json.h"
#include "db/schema.h"
#include "importing/batch_import.h"
#include "proc_util/process.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace import_test {

namespace fs = std::filesystem;

class CaptureApp : public EventLogApp {
 public:
  explicit CaptureApp(state::AppState& s) : EventLogApp(&s, "import-progress") {}
  bool wait_end(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_for(
        [](const common::Json& e) {
          return e["stage"] == "batch_completed" || e["stage"] == "batch_cancelled";
        },
        timeout);
  }
  common::Json end_event() const {
    for (const auto& e : events())
      if (e["stage"] == "batch_completed" || e["stage"] == "batch_cancelled") return e;
    return nullptr;
  }
  // The events of one item position (the job's own end events excluded).
  std::vector<common::Json> of_item(std::uint64_t index) const {
    std::vector<common::Json> out;
    for (const auto& e : events())
      if (e["item_index"] == index && !e["item_id"].get<std::string>().empty()) out.push_back(e);
    return out;
  }
};

struct ImportVault {
  TempDir dir;
  fs::path vault = dir.path() / "vault";
  fs::path db = vault / "out/vault/vantrel.db";
  fs::path files = dir.path() / "files";
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<CaptureApp> app;

  // Settings with one local vision plan, so that files needing vision can start.
  static state::VlmSettings local_vision_settings() {
    state::VlmSettings s;
    state::ModelProfile p;
    p.id = "prof_local";
    p.name = "本机";
    p.mode = "local";
    p.provider = "ollama";
    p.base_url = "http://127.0.0.1:11434/v1";
    p.vlm_model = "qwen-vl";
    p.llm_model = "qwen";
    p.requires_api_key = false;
    s.profiles.push_back(p);
    s.active_profile_id = p.id;
    s.auto_route_by_security = true;
    return s;
  }

  explicit ImportVault(bool with_runner = true, state::VlmSettings settings = {}) {
    fs::create_directories(vault / "core");
    fs::create_directories(files);
    const fs::path src = fs::path(VT_SOURCE_DIR);
    fs::copy_file(src / "runtime/core/schema.sql", vault / "core/schema.sql");
    fs::copy_file(src / "tests/importing/fixtures/import_cli.py", vault / "core/cli.py");
    std::ofstream(vault / "core/__init__.py") << "";
    if (with_runner) {
      fs::create_directories(vault / "engines/vlm-scan-transcription/scripts");
      fs::copy_file(src / "tests/importing/fixtures/import_engine.py",
                    vault / "engines/vlm-scan-transcription/scripts/runner.py");
    }
    auto st = db::ensure_schema(db, vault);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    sql("INSERT INTO cases (id, name, security_level) VALUES ('case_1', '课题', 'local_only')");
    state = std::make_unique<state::AppState>(vault, db, real_python(), std::move(settings));
    app = std::make_unique<CaptureApp>(*state);
  }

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

  // An input file whose content is the engine's plan.
  fs::path plan(const std::string& name, const common::Json& plan) const {
    fs::path p = files / name;
    std::ofstream(p, std::ios::binary) << plan.dump();
    return p;
  }

  std::vector<common::Json> engine_calls() const { return jsonl(vault / "engine_calls.jsonl"); }
  std::vector<common::Json> cli_calls() const { return jsonl(vault / "cli_calls.jsonl"); }

  static std::vector<common::Json> jsonl(const fs::path& p) {
    std::vector<common::Json> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(common::Json::parse(line));
    return out;
  }
};

// A batch of the files, in order, for the vault's project.
inline importing::BatchImportRequest batch_for(const std::vector<fs::path>& files) {
  importing::BatchImportRequest r;
  r.case_id = "case_1";
  for (const auto& f : files) {
    importing::BatchImportItemInput i;
    i.pdf_path = f.string();
    r.items.push_back(i);
  }
  return r;
}

// The shipped runtime (core and engines) in the vault, as start-up lays it, in place of the
// scripted stand-ins.
inline void use_shipped_runtime(const fs::path& vault) {
  const fs::path rt = fs::path(VT_SOURCE_DIR) / "runtime";
  for (const char* part : {"core", "engines"}) {
    fs::remove_all(vault / part);
    fs::copy(rt / part, vault / part, fs::copy_options::recursive);
  }
}

// A PDF written by hand (offsets computed): one page of 300 x 200 points per content stream,
// with Helvetica as font /F1.
inline void write_pdf_pages(const fs::path& p, const std::vector<std::string>& contents) {
  proc_util::Command c;
  c.program = real_python();
  c.args = {"-c",
            "import sys\n"
            "streams=sys.argv[2:]\n"
            "n=len(streams)\n"
            "kids=' '.join('%d 0 R'%(4+2*i) for i in range(n))\n"
            "objs=['<< /Type /Catalog /Pages 2 0 R >>',"
            "'<< /Type /Pages /Kids [%s] /Count %d >>'%(kids,n),"
            "'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']\n"
            "for i,s in enumerate(streams):\n"
            "  objs.append('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents %d 0 R "
            "/Resources << /Font << /F1 3 0 R >> >> >>'%(5+2*i))\n"
            "  objs.append('<< /Length %d >>\\nstream\\n%s\\nendstream'%(len(s),s))\n"
            "out=b'%PDF-1.4\\n'; offs=[]\n"
            "for i,o in enumerate(objs):\n"
            "  offs.append(len(out)); out+=('%d 0 obj\\n%s\\nendobj\\n'%(i+1,o)).encode()\n"
            "x=len(out)\n"
            "out+=('xref\\n0 %d\\n0000000000 65535 f \\n'%(len(objs)+1)).encode()\n"
            "for o in offs: out+=('%010d 00000 n \\n'%o).encode()\n"
            "out+=('trailer\\n<< /Size %d /Root 1 0 R "
            ">>\\nstartxref\\n%d\\n%%%%EOF\\n'%(len(objs)+1,x)).encode()\n"
            "open(sys.argv[1],'wb').write(out)\n",
            p.string()};
  for (const auto& s : contents) c.args.push_back(s);
  auto r = proc_util::run(c);
  ASSERT_TRUE(r.ok() && r->status.success());
}

// The pid written to a file by the engine, once it is there.
inline int wait_pid_file(const fs::path& p,
                         std::chrono::seconds timeout = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(p);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Gone: no such process, or only a zombie waiting for its (adopting) parent.
inline bool process_gone(int pid, std::chrono::seconds timeout = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (proc_util::process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace import_test
