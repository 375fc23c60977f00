// A vault whose core.cli is the recording stand-in fixtures/fake_cli.py, with the base schema,
// for tests of the core's side of the redaction verbs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../sidecar/sidecar_fixture.h"
#include "common/json.h"
#include "state/app_state.h"

// Member order matters here: vault is built from dir and db from vault. app comes last, so it is
// destroyed before the temporary directory under it.
struct FakeSidecar {
  TempDir dir;
  std::filesystem::path vault = dir.path() / "vault";
  std::filesystem::path db = vault / "out/vault/vantrel.db";
  std::unique_ptr<state::AppState> app;

  FakeSidecar() {
    namespace fs = std::filesystem;
    fs::create_directories(vault / "core");
    fs::create_directories(vault / "fake");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "tests/redaction/fixtures/fake_cli.py",
                  vault / "core/cli.py");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime/core/schema.sql", vault / "core/schema.sql");
    std::ofstream(vault / "core/__init__.py") << "";
    app = std::make_unique<state::AppState>(vault, db, real_python(), state::VlmSettings{});
  }
  // Each call overwrites the previous plan, so one fixture can run several calls in turn. The
  // temporary stream closes as the statement ends, before a child can be started.
  void plan(const common::Json& p) const {
    std::ofstream(vault / "fake/plan.json", std::ios::binary) << p.dump();
  }
  common::Json seen() const {
    std::ifstream in(vault / "fake/seen.json", std::ios::binary);
    // No record yet gives a JSON null instead of a parse error.
    if (!in) return nullptr;
    return common::Json::parse(in);
  }
  // plan() leaves an old record in place, so this stays true until seen.json is removed.
  bool ran() const { return std::filesystem::exists(vault / "fake/seen.json"); }
  // The arguments after "--db <path> --vault-root <root>".
  std::vector<std::string> verb_args() const {
    auto out = seen()["argv"].get<std::vector<std::string>>();
    // Each step drops a flag with its value.
    if (out.size() >= 2 && out[0] == "--db") out.erase(out.begin(), out.begin() + 2);
    if (out.size() >= 2 && out[0] == "--vault-root") out.erase(out.begin(), out.begin() + 2);
    return out;
  }
};
