// Routing of model calls by confidentiality level, routing mode, auto-routing and the
// compliance lock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "auth/managed.h"
#include "state/app_state.h"
#include "state/endpoint.h"
#include "state/host_scope.h"

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"

namespace fs = std::filesystem;
using state::ModelProfile;
using state::ResolvedEndpoint;
using state::VlmSettings;

namespace {

ModelProfile plan(std::string id, std::string mode, std::string base_url, std::string key = "",
                  bool requires_key = false, std::string provider = "custom") {
  return ModelProfile{id,          "方案" + id,    std::move(mode), std::move(provider),
                      base_url,    std::move(key), "vlm-" + id,     "llm-" + id,
                      requires_key};
}

VlmSettings settings_with(std::vector<ModelProfile> plans, std::string active, bool auto_route,
                          bool lock = false) {
  VlmSettings s = VlmSettings::defaults();
  s.profiles = std::move(plans);
  s.active_profile_id = std::move(active);
  s.llm_profile_id = "";
  s.compute_routing_mode = "unified";
  s.auto_route_by_security = auto_route;
  s.cn_compliance_lock = lock;
  return s;
}

// A stand-in for the account service that records what it was asked.
struct FakeAccount {
  std::string gateway = "https://gw.vantrel.cn/v1/llm";
  bool signed_in = true;
  std::vector<bool> asked;
  state::ManagedCredentialsSource source() {
    return [this](bool lock) -> common::Result<auth::ManagedComputeCredentials> {
      asked.push_back(lock);
      if (!signed_in) return common::Error{auth::kNotSignedInMessage};
      return auth::ManagedComputeCredentials{gateway, "token-abc"};
    };
  }
};

common::Result<ResolvedEndpoint> resolve(const VlmSettings& s, std::string_view level,
                                         std::string_view purpose = "llm") {
  FakeAccount account;
  return state::resolve_endpoint_for(s, level, purpose, account.source());
}

// Whether a call was refused with `kind` and exactly these fields.
template <class T>
testing::AssertionResult refused_as(const common::Result<T>& r, std::string_view kind,
                                    const common::ErrorFields& fields) {
  if (r.ok()) return testing::AssertionFailure() << "answered, not refused";
  const auto& k = r.failure().kind;
  if (k.name != kind || k.fields != fields)
    return testing::AssertionFailure() << "refused as " << k.name << ": " << r.error();
  return testing::AssertionSuccess();
}

common::ErrorFields blocked(std::string level, std::string name, std::string url) {
  return {{"level", std::move(level)}, {"name", std::move(name)}, {"url", std::move(url)}};
}

common::ErrorFields no_route(std::string level, std::string name) {
  return {{"level", std::move(level)}, {"name", std::move(name)}};
}

common::ErrorFields named(std::string name) { return {{"name", std::move(name)}}; }

// URLs in many spellings, with the scope the call would really reach.
struct UrlCase {
  std::string url;
  std::string scope;
};
const std::vector<UrlCase>& url_table() {
  static const std::vector<UrlCase> t = {
      {"http://127.0.0.1:11434/v1", "loopback"},
      {"HTTP://LocalHost:11434/V1", "loopback"},
      {"http://localhost./v1", "loopback"},
      {"http://[::1]:8080/v1", "loopback"},
      {"http://127.8.9.10/v1", "loopback"},
      {"localhost:1234/v1", "loopback"},
      {"http://user:pw@10.1.2.3/v1", "private"},
      {"http://10.0.0.5:8000/v1?x=1#frag", "private"},
      {"http://[fd00::5]:8000/v1", "private"},
      {"http://[FE80::1]/v1", "private"},
      {"http://172.16.0.1/v1", "private"},
      {"http://172.31.255.1/v1", "private"},
      {"http://192.168.1.10/v1", "private"},
      {"http://169.254.1.1/v1", "private"},
      {"gpu.lab.internal:8000/v1", "private"},
      {"http://box.LAN/v1", "private"},
      {"http://printer.local./v1", "private"},
      {"http://172.32.0.1/v1", "public"},
      {"http://127.0.0.1@evil.example.com/v1", "public"},
      {"http://127.0.0.1:11434@evil.example.com/v1", "public"},
      {"http://evil.example.com#@127.0.0.1/v1", "public"},
      {"http://evil.example.com?@127.0.0.1/v1", "public"},
      {"http://evil.example.com/v1?next=http://127.0.0.1/", "public"},
      {"http://127.0.0.1.nip.io/v1", "public"},
      {"http://localhost.evil.example.com/v1", "public"},
      {"http://10.0.0.5.evil.example.com/v1", "public"},
      {"http://[::ffff:127.0.0.1]/v1", "public"},
      {"http://[2001:db8::1]/v1", "public"},
      {"HTTPS://API.DEEPSEEK.COM", "public"},
      {"https://api.openai.com/v1", "public"},
      {"http://evil.example.com\\@127.0.0.1/v1", "invalid"},
      {"http://127.0.0.1\\@evil.example.com/v1", "invalid"},
      {"http://127.0.0.1\\.evil.example.com/v1", "invalid"},
      {"http:///v1", "invalid"},
      {"http://", "invalid"},
      {"", "invalid"},
  };
  return t;
}

bool scope_allowed(const std::string& scope, std::string_view level) {
  if (level == "local_only") return scope == "loopback";
  if (level == "on_premise") return scope == "loopback" || scope == "private";
  if (level == "byok" || level == "saas") return scope != "invalid";
  return false;
}

TEST(HostScopeForRouting, TableAgreesWithTheClassifier) {
  for (const auto& c : url_table()) EXPECT_EQ(state::classify_host_scope(c.url), c.scope) << c.url;
}

// One plan, auto-routing off: the level alone decides.
TEST(ResolveEndpoint, LevelAdmitsOnlyItsScopesWithoutAutoRouting) {
  const std::vector<std::string> levels = {"local_only", "on_premise", "byok",
                                           "saas",       "LOCAL_ONLY", "secret"};
  for (const auto& c : url_table()) {
    for (const auto& level : levels) {
      auto s = settings_with({plan("a", "byok", c.url)}, "a", false);
      auto r = resolve(s, level);
      // "saas" makes no scope test when no managed plan exists.
      bool want_ok = level == "saas" || scope_allowed(c.scope, level);
      ASSERT_EQ(r.ok(), want_ok) << c.url << " @ " << level << ": "
                                 << (r.ok() ? r->base_url : r.error());
      if (r.ok()) {
        EXPECT_EQ(r->base_url, c.url);
        EXPECT_FALSE(r->auto_routed);
      } else {
        EXPECT_EQ(r.failure().kind.name, "endpoint.level_blocked") << r.error();
        EXPECT_EQ(common::error_field(r.failure().kind.fields, "level"), level);
        EXPECT_EQ(common::error_field(r.failure().kind.fields, "name"), "方案a");
      }
    }
  }
}

// Auto-routing on: a refused plan gives way to the first admissible plan, preferring the
// level's own mode; the answer never leaves the level's scopes.
TEST(ResolveEndpoint, AutoRoutingFindsAnAdmissiblePlan) {
  for (const auto& c : url_table()) {
    auto s = settings_with({plan("start", "byok", c.url),
                            plan("lan_nokey", "on_premise", "http://10.9.9.9/v1", "", true),
                            plan("loop_other", "on_premise", "http://127.0.0.1:9000/v1"),
                            plan("ollama", "local", "http://127.0.0.1:11434/v1"),
                            plan("lab", "on_premise", "http://192.168.5.5:8000/v1", "k", true),
                            plan("cloud", "byok", "https://api.example.com/v1", "k", true)},
                           "start", true);
    struct Want {
      std::string level, id;
    };
    const bool start_ok_local = c.scope == "loopback";
    const bool start_ok_lan = c.scope == "loopback" || c.scope == "private";
    const bool start_ok_byok = c.scope != "invalid";
    Want wants[] = {
        {"local_only", start_ok_local ? "start" : "ollama"},
        {"on_premise", start_ok_lan ? "start" : "loop_other"},
        {"byok", start_ok_byok ? "start" : "loop_other"},
        {"saas", "start"},
    };
    for (const auto& w : wants) {
      auto r = resolve(s, w.level);
      ASSERT_TRUE(r.ok()) << c.url << " @ " << w.level << ": " << r.error();
      EXPECT_EQ(r->profile_id, w.id) << c.url << " @ " << w.level;
      EXPECT_EQ(r->auto_routed, w.id != "start") << c.url << " @ " << w.level;
    }
  }
}

TEST(ResolveEndpoint, AutoRoutingThatFindsNothingNamesTheStartingPlan) {
  auto s = settings_with({plan("cloud", "byok", "https://api.example.com/v1"),
                          plan("lan_nokey", "on_premise", "http://10.1.1.1/v1", " ", true),
                          plan("loop_nokey", "local", "http://127.0.0.1:11434/v1", "", true)},
                         "cloud", true);
  auto r = resolve(s, "local_only");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.no_route", no_route("local_only", "方案cloud")));
  r = resolve(s, "on_premise");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.no_route", no_route("on_premise", "方案cloud")));
  // An unknown level (or one in capitals) admits nothing at all.
  for (std::string level : {"Local_Only", "public", ""}) {
    auto u = resolve(s, level);
    ASSERT_FALSE(u.ok());
    EXPECT_TRUE(refused_as(u, "endpoint.no_route", no_route(level, "方案cloud"))) << level;
  }
}

TEST(ResolveEndpoint, RefusalWithoutAutoRoutingHasTheExactText) {
  auto s = settings_with({plan("cloud", "byok", "https://api.example.com/v1")}, "cloud", false);
  auto r = resolve(s, "on_premise");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.level_blocked",
                         blocked("on_premise", "方案cloud", "https://api.example.com/v1")));
}

TEST(ResolveEndpoint, RefusalMessagesNeverShowUrlCredentials) {
  auto s = settings_with(
      {plan("c", "byok", "https://alice:hunter2@api.example.com/v1?api_key=sk-leak#k=sk-frag")},
      "c", false);
  auto r = resolve(s, "local_only");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.level_blocked",
                         blocked("local_only", "方案c", "https://api.example.com/v1")));
  s.cn_compliance_lock = true;
  r = resolve(s, "byok");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.endpoint_locked",
                         {{"name", "方案c"}, {"url", "https://api.example.com/v1"}}));
}

TEST(ResolveEndpoint, NoPlans) {
  auto r = resolve(settings_with({}, "", true), "byok");
  EXPECT_KIND(r, "endpoint.no_plans");
}

TEST(ResolveEndpoint, LocalOnlyPrefersALocalModePlan) {
  auto s = settings_with({plan("cloud", "byok", "https://api.example.com"),
                          plan("lan_loop", "on_premise", "http://127.0.0.1:8000/v1"),
                          plan("ollama", "local", "http://localhost:11434/v1")},
                         "cloud", true);
  auto r = resolve(s, "local_only");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_id, "ollama");
  EXPECT_TRUE(r->auto_routed);
  // Without a local-mode plan the first admissible plan of any mode serves.
  s.profiles.pop_back();
  r = resolve(s, "local_only");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->profile_id, "lan_loop");
}

TEST(ResolveEndpoint, SaasLevelPrefersTheManagedPlan) {
  FakeAccount account;
  auto s =
      settings_with({plan("mine", "byok", "https://api.example.com", "sk-1", true),
                     plan("gw", "saas", "https://compute.vantrel.dev/v1/llm", "", false, "saas")},
                    "mine", false);
  for (std::string purpose : {"llm", "vlm"}) {
    auto r = state::resolve_endpoint_for(s, "saas", purpose, account.source());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->profile_id, "gw");
    EXPECT_TRUE(r->auto_routed);
    EXPECT_EQ(r->base_url, "https://gw.vantrel.cn/v1/llm");
    EXPECT_EQ(r->api_key, "token-abc");
    EXPECT_EQ(r->provider, "saas");
    EXPECT_EQ(r->model, purpose == "llm" ? "llm-gw" : "vlm-gw");
  }
  // Without a managed plan the own-key plan serves with no scope test, key still checked.
  s.profiles.pop_back();
  s.profiles[0].base_url = "http://";
  auto r = resolve(s, "saas");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_id, "mine");
  EXPECT_FALSE(r->auto_routed);
  s.profiles[0].api_key = "  ";
  r = resolve(s, "saas");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.missing_key", named("方案mine")));
}

TEST(ResolveEndpoint, SaasLevelTakesTheManagedIdEvenWithAnotherMode) {
  auto s = settings_with({plan("mine", "byok", "https://api.example.com", "sk-1", true),
                          plan("prof_vantrel_saas", "byok", "https://x.example/v1", "kx", true)},
                         "mine", false);
  auto r = resolve(s, "saas");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->profile_id, "prof_vantrel_saas");
  EXPECT_TRUE(r->auto_routed);
  // Not managed by mode or provider: its own URL and key are used.
  EXPECT_EQ(r->base_url, "https://x.example/v1");
  EXPECT_EQ(r->api_key, "kx");
}

TEST(ResolveEndpoint, SplitRoutingUsesTheTextPlanOnlyForTextCalls) {
  auto s = settings_with(
      {plan("a", "local", "http://127.0.0.1:1/v1"), plan("b", "local", "http://127.0.0.1:2/v1")},
      "a", false);
  s.compute_routing_mode = "split";
  s.llm_profile_id = "b";
  EXPECT_EQ(resolve(s, "byok", "llm")->profile_id, "b");
  EXPECT_EQ(resolve(s, "byok", "vlm")->profile_id, "a");
  EXPECT_EQ(resolve(s, "byok", "LLM")->profile_id, "a");
  s.llm_profile_id = "gone";
  EXPECT_EQ(resolve(s, "byok", "llm")->profile_id, "a");
  s.llm_profile_id = "   ";
  EXPECT_EQ(resolve(s, "byok", "llm")->profile_id, "a");
  s.active_profile_id = "gone";
  EXPECT_EQ(resolve(s, "byok", "llm")->profile_id, "a");  // first plan
  s.compute_routing_mode = "unified";
  s.llm_profile_id = "b";
  s.active_profile_id = "a";
  EXPECT_EQ(resolve(s, "byok", "llm")->profile_id, "a");
}

TEST(ResolveEndpoint, SplitTextPlanIsHeldToTheLevelToo) {
  auto s = settings_with({plan("ollama", "local", "http://127.0.0.1:11434/v1"),
                          plan("cloud", "byok", "https://api.example.com/v1", "k", true)},
                         "ollama", false);
  s.compute_routing_mode = "split";
  s.llm_profile_id = "cloud";
  auto r = resolve(s, "local_only", "llm");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.level_blocked",
                         blocked("local_only", "方案cloud", "https://api.example.com/v1")));
  s.auto_route_by_security = true;
  r = resolve(s, "local_only", "llm");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->profile_id, "ollama");
  EXPECT_TRUE(r->auto_routed);
}

TEST(ResolveEndpoint, ModelChoice) {
  auto p = plan("a", "local", "http://127.0.0.1/v1");
  p.llm_model = "  ";
  p.vlm_model = "  vision-x ";
  auto s = settings_with({p}, "a", false);
  EXPECT_EQ(resolve(s, "byok", "llm")->model, "vision-x");
  s.profiles[0].llm_model = " text-y ";
  EXPECT_EQ(resolve(s, "byok", "llm")->model, "text-y");
  EXPECT_EQ(resolve(s, "byok", "vlm")->model, "vision-x");
  s.profiles[0].vlm_model = "";
  auto r = resolve(s, "byok", "vlm");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.no_model", named("方案a")));
  // The model is checked before the key.
  s.profiles[0].requires_api_key = true;
  r = resolve(s, "byok", "vlm");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.no_model", named("方案a")));
}

TEST(ResolveEndpoint, KeyIsAnsweredAsStored) {
  auto s =
      settings_with({plan("a", "byok", "https://api.example.com", " sk-1 ", true)}, "a", false);
  auto r = resolve(s, "byok");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->api_key, " sk-1 ");
  EXPECT_EQ(r->profile_name, "方案a");
  EXPECT_EQ(r->provider, "custom");
  s.profiles[0].api_key = " \t";
  r = resolve(s, "byok");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(refused_as(r, "endpoint.missing_key", named("方案a")));
}

TEST(ResolveEndpoint, ComplianceLock) {
  struct Case {
    std::string url;
    bool compliant;
  } cases[] = {
      {"https://api.deepseek.com", true},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", true},
      {"https://models.example.cn/v1", true},
      {"http://127.0.0.1:11434/v1", true},
      {"http://10.0.0.2/v1", true},
      {"https://api.openai.com/v1", false},
      {"https://api.deepseek.com.evil.example/v1", false},
      {"https://evildeepseek.com/v1", false},
      {"https://127.0.0.1@api.openai.com/v1", false},
  };
  for (const auto& c : cases) {
    // The lock is tested before the key.
    auto s = settings_with({plan("a", "byok", c.url, "", true)}, "a", false, true);
    auto r = resolve(s, "byok");
    ASSERT_FALSE(r.ok());
    if (c.compliant) {
      EXPECT_TRUE(refused_as(r, "endpoint.missing_key", named("方案a"))) << c.url;
    } else {
      EXPECT_EQ(r.failure().kind.name, "endpoint.endpoint_locked") << c.url;
    }
    s.profiles[0].api_key = "k";
    EXPECT_EQ(resolve(s, "byok").ok(), c.compliant) << c.url;
    s.cn_compliance_lock = false;
    EXPECT_TRUE(resolve(s, "byok").ok()) << c.url;
  }
}

TEST(ResolveEndpoint, ManagedPlanTakesTheAccountsGatewayAndToken) {
  FakeAccount account;
  auto s = settings_with(
      {plan("gw", "saas", "https://stored.example/v1", "stored-key", true, "saas")}, "gw", false);
  auto r = state::resolve_endpoint_for(s, "byok", "llm", account.source());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->base_url, account.gateway);
  EXPECT_EQ(r->api_key, "token-abc");
  EXPECT_EQ(account.asked, std::vector<bool>{false});

  // Lock on: the account service is asked for the mainland gateway, and a foreign one is refused.
  s.cn_compliance_lock = true;
  account.gateway = "https://gw.vantrel.dev/v1/llm";
  r = state::resolve_endpoint_for(s, "byok", "llm", account.source());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(account.asked.back(), true);
  EXPECT_TRUE(
      refused_as(r, "endpoint.gateway_locked", {{"gateway", "https://gw.vantrel.dev/v1/llm"}}));

  // Not signed in: the account service's text, unchanged.
  account.signed_in = false;
  r = state::resolve_endpoint_for(s, "saas", "llm", account.source());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), auth::kNotSignedInMessage);
}

TEST(ResolveEndpoint, LocalOnlyNeverRoutesToTheManagedGateway) {
  // A managed plan whose stored URL looks local still sends data to the maker's gateway.
  FakeAccount account;
  auto s = settings_with({plan("gw", "saas", "http://127.0.0.1:9/v1", "", false, "saas"),
                          plan("ollama", "local", "http://127.0.0.1:11434/v1")},
                         "gw", false);
  for (std::string level : {"local_only", "on_premise"}) {
    s.auto_route_by_security = false;
    auto r = state::resolve_endpoint_for(s, level, "llm", account.source());
    ASSERT_FALSE(r.ok()) << level;
    s.auto_route_by_security = true;
    r = state::resolve_endpoint_for(s, level, "llm", account.source());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->profile_id, "ollama");
    EXPECT_TRUE(r->auto_routed);
  }
  EXPECT_TRUE(account.asked.empty());
}

// Every combination of plan lists, levels, routing modes, switches and purposes: whatever is
// answered stays inside the level's scopes.
TEST(ResolveEndpoint, NoCombinationLeaksOutsideTheLevel) {
  FakeAccount account;
  account.gateway = "https://gw.vantrel.cn/v1/llm";
  std::vector<ModelProfile> pool;
  int n = 0;
  for (const auto& c : url_table()) {
    for (std::string mode : {"local", "on_premise", "byok", "saas"}) {
      const int i = n++;
      pool.push_back(plan("p" + std::to_string(i), mode, c.url, i % 3 ? "k" : "", i % 2,
                          mode == "saas" ? "saas" : "custom"));
    }
  }
  size_t answered = 0;
  for (size_t start = 0; start < pool.size(); start += 7) {
    // A window of plans around the start keeps the lists varied but small.
    std::vector<ModelProfile> plans;
    for (size_t k = 0; k < 9; ++k) plans.push_back(pool[(start + k * 5) % pool.size()]);
    for (bool split : {false, true}) {
      for (bool auto_route : {false, true}) {
        for (bool lock : {false, true}) {
          auto s = settings_with(plans, plans[0].id, auto_route, lock);
          if (split) {
            s.compute_routing_mode = "split";
            s.llm_profile_id = plans[3].id;
          }
          for (std::string level : {"local_only", "on_premise", "byok", "saas", "LOCAL_ONLY"}) {
            for (std::string purpose : {"llm", "vlm"}) {
              auto r = state::resolve_endpoint_for(s, level, purpose, account.source());
              if (!r.ok()) continue;
              ++answered;
              std::string scope = state::classify_host_scope(r->base_url);
              if (level == "local_only") {
                EXPECT_EQ(scope, "loopback") << r->base_url;
              }
              if (level == "on_premise") {
                EXPECT_TRUE(scope == "loopback" || scope == "private") << r->base_url;
              }
              if (level == "LOCAL_ONLY") ADD_FAILURE() << "unknown level answered";
              if (lock) {
                EXPECT_TRUE(state::is_cn_compliant_endpoint(r->base_url)) << r->base_url;
              }
              if (r->auto_routed && level != "saas") {
                EXPECT_TRUE(state::is_endpoint_allowed_for_security(r->base_url, level));
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(answered, 100u);
}

TEST(ResolveEndpoint, AppStateAsksTheAccountServiceForManagedPlans) {
  std::string tmpl = (fs::temp_directory_path() / "vt_endpoint_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  setenv("HOME", dir.c_str(), 1);
  auto s =
      settings_with({plan("gw", "saas", "https://compute.vantrel.dev/v1/llm", "", false, "saas"),
                     plan("ollama", "local", "http://127.0.0.1:11434/v1")},
                    "gw", true);
  state::AppState app(dir, dir / "db", "", s);
  auto r = app.resolve_endpoint("byok", "llm");
  ASSERT_FALSE(r.ok());
  EXPECT_KIND(r, "auth.not_signed_in");
  r = app.resolve_endpoint("local_only", "vlm");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_id, "ollama");
  EXPECT_EQ(r->model, "vlm-ollama");
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(AdmitEndpoint, SameLevelRuleAsPlansAndTheScopeAsAnswer) {
  struct Case {
    const char* level;
    const char* url;
    const char* scope;  // nullptr: refused
  };
  const Case cases[] = {
      {"local_only", "http://127.0.0.1:11434/v1", "loopback"},
      {"local_only", "http://192.168.1.20:8000/v1", nullptr},
      {"local_only", "https://api.example.com/v1", nullptr},
      {"on_premise", "http://192.168.1.20:8000/v1", "private"},
      {"on_premise", "http://localhost:1234/v1", "loopback"},
      {"on_premise", "http://vm:8000/v1", nullptr},
      {"on_premise", "https://api.example.com/v1", nullptr},
      {"byok", "https://api.example.com/v1", "public"},
      {"saas", "https://api.example.com/v1", "public"},
      {"LOCAL_ONLY", "http://127.0.0.1/v1", nullptr},
  };
  for (const auto& c : cases) {
    auto r = state::admit_endpoint_for_level(c.level, "向量接口", c.url);
    if (c.scope == nullptr) {
      ASSERT_FALSE(r.ok()) << c.level << " " << c.url;
      EXPECT_EQ(r.failure().kind.name, "endpoint.endpoint_blocked") << r.error();
      EXPECT_EQ(common::error_field(r.failure().kind.fields, "name"), "向量接口");
    } else {
      ASSERT_TRUE(r.ok()) << c.level << " " << c.url << ": " << r.error();
      EXPECT_EQ(*r, c.scope);
    }
  }
  // An address left empty is no endpoint the level blocks: it is refused as missing, by name.
  for (const char* empty : {"", "  "}) {
    auto missing = state::admit_endpoint_for_level("byok", "向量接口", empty);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().kind.name, "endpoint.missing_url");
    EXPECT_EQ(missing.error(), "尚未填写「向量接口」的地址，未连接任何服务");
  }
  auto refused = state::admit_endpoint_for_level("local_only", "向量接口",
                                                 "https://u:secret@api.example.com/v1?key=k2");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused_as(refused, "endpoint.endpoint_blocked",
                         blocked("local_only", "向量接口", "https://api.example.com/v1")));
}

}  // namespace

namespace {

// The one form in which endpoints reach the sidecar: the resolved ones with the scope of the
// one host rule, the ones the core did not admit with none.
TEST(EndpointBlock, CarriesTheCoresScopeOrNull) {
  state::ResolvedEndpoint e;
  e.provider = "ollama";
  e.model = "qwen";
  e.api_key = "k";
  struct Case {
    const char* url;
    const char* scope;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:11434/v1", "loopback"},
        Case{"http://192.168.1.20:8000/v1", "private"},
        Case{"https://gpu.lab.internal/v1", "private"}, Case{"https://vm/v1", "public"},
        Case{"https://api.example.com/v1", "public"}, Case{"http:///v1", "invalid"}}) {
    e.base_url = c.url;
    EXPECT_EQ(state::endpoint_block(e), common::Json({{"api_key", "k"},
                                                      {"base_url", c.url},
                                                      {"model", "qwen"},
                                                      {"network_scope", c.scope},
                                                      {"provider", "ollama"}}))
        << c.url;
  }
  const common::Json refused = state::endpoint_block(state::EndpointFields{
      .provider = "p", .model = "m", .base_url = "https://api.example.com/v1", .api_key = "k"});
  ASSERT_TRUE(refused.contains("network_scope"));
  EXPECT_TRUE(refused["network_scope"].is_null());
  EXPECT_EQ(
      state::endpoint_block(state::EndpointFields{.provider = "p",
                                                  .model = "m",
                                                  .base_url = "http://127.0.0.1/v1",
                                                  .api_key = "",
                                                  .network_scope = "loopback"})["network_scope"],
      "loopback");
}

TEST(EndpointBlock, LevelRuleOverScopes) {
  struct Case {
    const char* scope;
    const char* level;
    bool allowed;
  };
  const Case cases[] = {
      {"loopback", "local_only", true}, {"private", "local_only", false},
      {"public", "local_only", false},  {"loopback", "on_premise", true},
      {"private", "on_premise", true},  {"public", "on_premise", false},
      {"public", "saas", true},         {"public", "byok", true},
      {"invalid", "byok", false},       {"loopback", "Local_Only", false},
      {"loopback", "unknown", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state::is_scope_allowed_for_security(c.scope, c.level), c.allowed)
        << c.scope << " " << c.level;
}

TEST(EndpointErrors, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = state::EndpointError;
  check_error_kinds([](K k, const common::ErrorFields& f) { return state::endpoint_error(k, f); },
                    table);
}

TEST(EndpointErrors, ARefusalCarriesItsKindAndLevelButNoCredentials) {
  auto s = settings_with(
      {plan("c", "byok", "https://alice:hunter2@api.example.com/v1?api_key=sk-leak#k=sk-frag")},
      "c", false);
  auto r = resolve(s, "local_only");
  ASSERT_FALSE(r.ok());
  const auto& kind = r.failure().kind;
  EXPECT_EQ(kind.name, "endpoint.level_blocked");
  EXPECT_EQ(common::error_field(kind.fields, "level"), "local_only");
  EXPECT_EQ(common::error_field(kind.fields, "name"), "方案c");
  EXPECT_EQ(common::error_field(kind.fields, "url"), "https://api.example.com/v1");
  for (const auto& [key, value] : kind.fields) {
    EXPECT_EQ(value.find("hunter2"), std::string::npos) << key;
    EXPECT_EQ(value.find("sk-"), std::string::npos) << key;
  }
  s.auto_route_by_security = true;
  r = resolve(s, "local_only");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind.name, "endpoint.no_route");
}

TEST(EndpointErrors, TheTextNamesTheLevelByItsLabelAndKeepsItsCodeOnTheDetailLine) {
  for (const auto& [level, label] :
       {std::pair{"local_only", "本地绝密"}, std::pair{"on_premise", "实验室节点"}}) {
    for (auto kind : {state::EndpointError::kLevelBlocked, state::EndpointError::kEndpointBlocked,
                      state::EndpointError::kNoRoute, state::EndpointError::kGatewayLevel}) {
      const std::string text = state::endpoint_error(kind, {{"level", level}}).text;
      EXPECT_EQ(text.rfind(std::string("当前课题保密级别为「") + label + "」", 0), 0u) << text;
      const std::string detail = std::string("\n详情：保密级别 ") + level;
      EXPECT_EQ(text.substr(text.size() - detail.size()), detail) << text;
    }
  }
}

}  // namespace
