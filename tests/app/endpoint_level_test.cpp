// Where a project's text may go, driven through the commands with the real sidecar and a
// recording model server. A public-looking host name is made to resolve to 127.0.0.1 inside the
// sidecar for these tests only (a sitecustomize module on PYTHONPATH), so any request the core
// failed to stop would reach the recording server and be counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "state/settings.h"
#include "support/fake_app.h"
#include "../support/model_server.h"
#include "../support/expect_kind.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::ModelServer;
using testing_support::TempDir;

constexpr const char* kPublicLookingName = "models.example.test";

// One environment variable set for the life of the object, then put back.
class EnvVarForTest {
 public:
  EnvVarForTest(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVarForTest() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVarForTest(const EnvVarForTest&) = delete;
  EnvVarForTest& operator=(const EnvVarForTest&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// One bring-your-own-key plan at `base_url`, active; no routing by level, so a level that
// refuses it refuses the call.
state::VlmSettings one_plan_at(const std::string& base_url) {
  state::VlmSettings s = state::VlmSettings::defaults();
  s.profiles = {state::ModelProfile{"prof_route", "路由方案", "byok", "openai_compatible", base_url,
                                    "sk-route", "m-vlm", "m-llm", true}};
  s.active_profile_id = "prof_route";
  s.llm_profile_id = "";
  s.compute_routing_mode = "unified";
  s.auto_route_by_security = false;
  return s;
}

// A vault with the real sidecar, three projects (one per level) that each hold one page of
// text, and the name resolution hook for the sidecar.
struct LevelRoutingEnv {
  TempDir vault_dir;
  TempDir hook_dir;
  fs::path vault = vault_dir.path();
  std::unique_ptr<FakeApp> app;

  explicit LevelRoutingEnv(const std::string& plan_url) {
    app = std::make_unique<FakeApp>(vault, one_plan_at(plan_url));
    fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / "core", vault / "core",
             fs::copy_options::recursive);
    std::ofstream(hook_dir.path() / "sitecustomize.py")
        << "import socket\n"
           "_system_getaddrinfo = socket.getaddrinfo\n"
           "def _test_getaddrinfo(host, *args, **kwargs):\n"
           "    if host == '"
        << kPublicLookingName
        << "':\n"
           "        host = '127.0.0.1'\n"
           "    return _system_getaddrinfo(host, *args, **kwargs)\n"
           "socket.getaddrinfo = _test_getaddrinfo\n";
    EXPECT_TRUE(db::ensure_schema(app->app_state().get_db_path(), vault).ok());
    for (const char* level : {"local_only", "on_premise", "byok"}) {
      const std::string id = std::string("case_") + level;
      run_sql("INSERT INTO cases (id, name, security_level) VALUES ('" + id + "', '课题', '" +
              level + "');"
              "INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_" + level + "', '" +
              id + "', '城市更新访谈');"
              "INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_" + level +
              "', '" + id + "', 'doc_" + level + "', 1);"
              "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
              "VALUES ('blk_" + level + "', '" + id + "', 'doc_" + level + "', 'pg_" + level +
              "', 0, '受访者谈到城市更新中的拆迁补偿标准与安置方案。');");
    }
  }
  void run_sql(const std::string& sql) {
    auto c = db::open_conn(app->app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  Answer call(const std::string& name, Json args) {
    return testing_support::call(*app, name, std::move(args), std::chrono::seconds(60));
  }
  Answer rebuild(const std::string& case_id, const std::string& base_url) {
    return call("rebuild_case_embeddings", {{"req",
                                             {{"case_id", case_id},
                                              {"provider", "openai_compatible"},
                                              {"model", "emb-1"},
                                              {"base_url", base_url},
                                              {"api_key", "sk-emb"},
                                              {"force", true}}}});
  }
  Answer draft(const std::string& case_id) {
    return call("generate_deliverable_draft",
                {{"caseId", case_id}, {"deliverableId", "dlv_none"}, {"params", Json::object()}});
  }
  Answer teach_back(const std::string& case_id, const std::string& doc_id) {
    return call("evaluate_feynman_teachback", {{"caseId", case_id},
                                               {"docId", doc_id},
                                               {"pageNo", 1},
                                               {"learnerExplanation", "拆迁补偿要看安置方案。"},
                                               {"autoCreateFlashcard", false}});
  }
  Answer organize(const std::string& case_id) {
    return call("propose_dossier_organization", {{"req", {{"case_id", case_id}, {"mode", "llm"}}}});
  }
  common::ErrorKind resolution_refusal(const std::string& level) {
    auto r = app->app_state().resolve_endpoint(level, "llm");
    EXPECT_FALSE(r.ok()) << level;
    return r.ok() ? common::ErrorKind{} : r.failure().kind;
  }
};

TEST(EndpointLevels, ConfidentialProjectsSendNothingToAPublicLookingHost) {
  ModelServer server;
  const std::string port = server.base().substr(server.base().rfind(':'));
  const std::string public_url = std::string("http://") + kPublicLookingName + port + "/v1";
  LevelRoutingEnv env(public_url);
  EnvVarForTest resolve_in_sidecar("PYTHONPATH", env.hook_dir.path().string());

  for (const std::string level : {"local_only", "on_premise"}) {
    SCOPED_TRACE(level);
    const std::string id = "case_" + level;

    Answer a = env.rebuild(id, public_url);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.kind, "endpoint.endpoint_blocked");
    EXPECT_EQ(a.fields,
              (common::ErrorFields{{"level", level}, {"name", "向量接口"}, {"url", public_url}}));

    // Both answer the resolution's own refusal.
    const common::ErrorKind refusal = env.resolution_refusal(level);
    a = env.draft(id);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.kind, "endpoint.level_blocked");
    EXPECT_EQ(common::error_field(a.fields, "level"), level);
    EXPECT_EQ(common::error_field(a.fields, "name"), "路由方案");
    EXPECT_KIND(a, refusal.name, refusal.fields);
    a = env.organize(id);
    EXPECT_FALSE(a.ok);
    EXPECT_KIND(a, refusal.name, refusal.fields);

    // The exercise is measured by rules over the page: no model, it says so, and no rule scores
    // understanding.
    a = env.teach_back(id, "doc_" + level);
    ASSERT_TRUE(a.ok) << a.text;
    const Json reply = Json::parse(a.text);
    EXPECT_EQ(reply["model_used"], false);
    EXPECT_TRUE(reply["mastery_score"].is_null());
    EXPECT_TRUE(reply["measured"].is_object());

    EXPECT_EQ(server.count(), 0) << "nothing may leave a " << level << " project";
  }

  // The same host is reached from a project whose level admits it: the name does lead to the
  // recording server, so the zero above counts requests that were never made.
  Answer a = env.rebuild("case_byok", public_url);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Json::parse(a.text)["indexed_blocks"], 1);
  EXPECT_EQ(server.count(), 1);
  a = env.teach_back("case_byok", "doc_byok");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(Json::parse(a.text)["model_used"], true);
  EXPECT_EQ(server.count(), 2);
  const Json seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/v1/embeddings");
  EXPECT_EQ(seen[1]["path"], "/v1/chat/completions");
  EXPECT_EQ(seen[1]["authorization"], "Bearer sk-route");
}

TEST(EndpointLevels, LoopbackCallsFromTheSidecarSkipTheEnvironmentProxy) {
  ModelServer server;
  ModelServer proxy;
  const std::string port = server.base().substr(server.base().rfind(':'));
  LevelRoutingEnv env(server.base_url());
  EnvVarForTest resolve_in_sidecar("PYTHONPATH", env.hook_dir.path().string());
  std::vector<std::unique_ptr<EnvVarForTest>> proxies;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"})
    proxies.push_back(std::make_unique<EnvVarForTest>(name, proxy.base()));
  proxies.push_back(std::make_unique<EnvVarForTest>("no_proxy", ""));
  proxies.push_back(std::make_unique<EnvVarForTest>("NO_PROXY", ""));

  for (const std::string level : {"local_only", "on_premise"}) {
    SCOPED_TRACE(level);
    const std::string id = "case_" + level;
    const int before = server.count();
    Answer a = env.rebuild(id, server.base_url());
    ASSERT_TRUE(a.ok) << a.text;
    a = env.teach_back(id, "doc_" + level);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(Json::parse(a.text)["model_used"], true);
    a = env.organize(id);  // its reply is the sidecar's business; the request is what counts
    EXPECT_EQ(server.count(), before + 3);
  }
  EXPECT_EQ(proxy.count(), 0);

  // The proxy of the environment is live in the sidecar: a public endpoint goes through it.
  Answer a = env.rebuild("case_byok", std::string("http://") + kPublicLookingName + port + "/v1");
  EXPECT_EQ(proxy.count(), 1) << a.text;
  EXPECT_EQ(server.count(), 6);
}

}  // namespace
