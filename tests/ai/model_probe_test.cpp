// The model probe: which URL and key it gets, how its answer is read, and the real probe script
// against a real OpenAI-compatible server on 127.0.0.1.
#include "ai/model_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include "../sidecar/sidecar_fixture.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "../support/maker_env.h"
#include "auth/managed.h"
#include "sidecar/cli_call.h"

namespace {

using common::Json;

// Builds two plans with different endpoints and keys, so a key sent to the wrong place can be
// recognised. push_back copies p, which is why it can be changed and used again for the second
// plan.
state::VlmSettings settings_with_plan() {
  state::VlmSettings s;
  state::ModelProfile p;
  p.id = "p1";
  p.base_url = "http://127.0.0.1:9999/v1";
  p.api_key = "stored-key";
  s.profiles.push_back(p);
  p.id = "p2";
  p.base_url = "https://api.example.com/v1";
  p.api_key = "other-key";
  s.profiles.push_back(p);
  return s;
}

// The member order matters: vault is built from dir, and app, declared last, is destroyed first,
// while the directory object still exists.
struct ProbeVault {
  TempDir dir;
  std::filesystem::path vault = dir.path() / "vault";
  std::unique_ptr<state::AppState> app;
  explicit ProbeVault(state::VlmSettings s = settings_with_plan()) {
    // script() opens its file without creating folders, so the core folder has to exist before a
    // test calls it.
    std::filesystem::create_directories(vault / "core");
    app = std::make_unique<state::AppState>(vault, vault / "db", real_python(), std::move(s));
  }
  void script(const std::string& text) const {
    // Replaces any earlier script. The temporary stream closes at the end of the statement, so the
    // file is complete before a probe can start.
    std::ofstream(vault / "core/model_probe.py") << text;
  }
  // The probe with the part of the sidecar's package it opens its requests through.
  void real_script() const {
    for (const char* name : {"model_probe.py", "__init__.py", "llm.py", "release.py", "store.py"})
      std::filesystem::copy_file(std::filesystem::path(VT_SOURCE_DIR) / "runtime/core" / name,
                                 vault / "core" / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
};

// Fills in vlm_model because a request without one is refused. llm_model and test_vision stay
// unset, which leaves their defaults to the code under test.
ai::TestProfileRequest request(std::optional<std::string> profile, std::string url,
                               std::optional<std::string> key) {
  ai::TestProfileRequest r;
  r.profile_id = std::move(profile);
  r.base_url = std::move(url);
  r.api_key = std::move(key);
  r.vlm_model = "vlm";
  return r;
}

TEST(ModelProbeConfig, TheStoredKeyGoesOnlyToItsOwnEndpoint) {
  ProbeVault v;
  struct Case {
    std::optional<std::string> profile;
    std::string url;
    // Spaces alone, or a masked key with bullets in it, count as no typed key, so the stored one
    // is considered. A key really typed is trimmed and used for whatever URL was typed with it.
    std::optional<std::string> key;
    std::string want;
  } cases[] = {
      {"p1", "http://127.0.0.1:9999/other", std::nullopt, "stored-key"},
      {"p1", "http://127.0.0.1:9999", std::string("  "), "stored-key"},
      {"p1", "http://127.0.0.1:9999/v1", std::string("sk-1\u2022\u2022\u2022\u2022abcd"),
       "stored-key"},
      {"p1", "http://127.0.0.1:9998/v1", std::nullopt, ""},
      {"p1", "https://127.0.0.1:9999/v1", std::nullopt, ""},
      {"p1", "http://localhost:9999/v1", std::nullopt, ""},
      {"p1", "http://attacker.example/v1", std::nullopt, ""},
      {"p2", "https://api.example.com:443/v2", std::nullopt, "other-key"},
      {"p2", "https://API.example.com/v1", std::nullopt, "other-key"},
      {"nope", "http://127.0.0.1:9999/v1", std::nullopt, ""},
      {std::nullopt, "http://127.0.0.1:9999/v1", std::nullopt, ""},
      {"p1", "http://attacker.example/v1", std::string("  typed  "), "typed"},
  };
  for (const auto& c : cases) {
    auto cfg = ai::test_probe_config(*v.app, request(c.profile, c.url, c.key));
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ((*cfg)["api_key"], c.want) << c.url;
    // The URL is handed on as it was typed; the comparison of endpoints must not rewrite it.
    EXPECT_EQ((*cfg)["base_url"], c.url);
  }
}

TEST(ModelProbeConfig, DefaultsAndKeyOrder) {
  ProbeVault v;
  // The padded URL shows two things: its scope is still recognised as loopback, yet the text given
  // to the probe keeps the spaces.
  auto r = request(std::nullopt, " http://127.0.0.1:1/v1 ", std::nullopt);
  r.vlm_model = " v ";
  auto cfg = ai::test_probe_config(*v.app, r);
  ASSERT_TRUE(cfg.ok());
  // Compares the complete text, so a new, renamed or missing key fails as well. An unset llm_model
  // turns into "", and an unset test_vision into true.
  EXPECT_EQ(
      sidecar::config_text(*cfg),
      R"({"action":"test","allowed_security_levels":["local_only","on_premise","saas","byok"],"api_key":"","base_url":" http://127.0.0.1:1/v1 ","llm_model":"","network_scope":"loopback","test_vision":true,"vlm_model":" v "})");
  r.test_vision = false;
  r.llm_model = "l";
  cfg = ai::test_probe_config(*v.app, r);
  EXPECT_EQ((*cfg)["test_vision"], false);
  EXPECT_EQ((*cfg)["llm_model"], "l");

  // Without a URL the base is null and the scope "invalid"; the keys are still written, so the
  // probe finds the same shape each time.
  EXPECT_EQ(
      sidecar::config_text(ai::discover_probe_config(*v.app, std::nullopt, std::nullopt)),
      R"({"action":"discover","custom_api_key":"","custom_base_url":null,"custom_network_scope":"invalid"})");
  // The core tells the probe where each URL points; the probe keeps no host rule.
  r.base_url = "http://10.1.2.3:8000/v1";
  cfg = ai::test_probe_config(*v.app, r);
  EXPECT_EQ((*cfg)["network_scope"], "private");
  // The allowed levels shrink as the endpoint moves further away: loopback has all four, a private
  // address loses local_only, and a public one loses on_premise too.
  EXPECT_EQ((*cfg)["allowed_security_levels"], common::Json({"on_premise", "saas", "byok"}));
  r.base_url = "https://models.example.com/v1";
  cfg = ai::test_probe_config(*v.app, r);
  EXPECT_EQ((*cfg)["network_scope"], "public");
  EXPECT_EQ((*cfg)["allowed_security_levels"], common::Json({"saas", "byok"}));
  // A bare host name such as "vm" counts as public, so it gets no more trust than an internet
  // address.
  EXPECT_EQ(ai::discover_probe_config(*v.app, std::string(" http://vm:8000/v1 "),
                                      std::nullopt)["custom_network_scope"],
            "public");
  // Discovery follows the same rule for stored keys: port 9999 with another path gets the key,
  // while port 1, or no URL at all, gets none.
  EXPECT_EQ(ai::discover_probe_config(*v.app, std::string("http://127.0.0.1:9999/x"),
                                      "p1")["custom_api_key"],
            "stored-key");
  EXPECT_EQ(ai::discover_probe_config(*v.app, std::string("http://127.0.0.1:1/x"),
                                      "p1")["custom_api_key"],
            "");
  EXPECT_EQ(ai::discover_probe_config(*v.app, std::nullopt, "p1")["custom_api_key"], "");

  // vlm_model is required, so a request with only a base_url is refused.
  EXPECT_FALSE(ai::read_test_profile_request(Json{{"base_url", "u"}}).ok());
  // A null is read like a missing field. test_vision therefore stays unset here, and
  // test_probe_config later turns unset into true.
  auto read = ai::read_test_profile_request(Json{{"base_url", "u"},
                                                 {"vlm_model", "v"},
                                                 {"test_vision", nullptr},
                                                 {"api_key", nullptr},
                                                 {"x", 1}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->test_vision.has_value());
}

TEST(ModelProbeConfig, ManagedPlanNeedsTheAccountAndStartsNothing) {
  testing_support::MakerEnv env;
  ProbeVault v;
  // If this probe were started it would leave a file named "ran"; its absence at the end shows
  // that each request was refused beforehand.
  v.script("import sys; open('ran', 'w').write('x')");
  // The first two requests are recognised by their profile id whatever the URL. The third has no
  // profile and is recognised by its URL, with the trailing spaces ignored. A typed key does not
  // get round the need to be signed in.
  for (auto [profile, url] :
       {std::pair<std::optional<std::string>, std::string>{"prof_vantrel_saas", "http://x/v1"},
        {"prof_pellmoor_saas", "http://x/v1"},
        {std::nullopt, "https://gw.example/v1/llm  "}}) {
    auto req = request(profile, url, std::string("typed"));
    EXPECT_TRUE(ai::is_managed_plan(req));
    auto r = ai::test_model_profile(*v.app, req);
    ASSERT_FALSE(r.ok());
    EXPECT_KIND(r, "auth.not_signed_in");
  }
  // Only spaces are forgiven at the end of the URL: one more slash makes it an ordinary endpoint.
  EXPECT_FALSE(
      ai::is_managed_plan(request(std::nullopt, "https://gw.example/v1/llm/", std::nullopt)));
  EXPECT_FALSE(std::filesystem::exists(v.vault / "ran"));
}

TEST(ModelProbeRun, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  check_error_kinds([](ai::ModelProbeError k,
                       const common::ErrorFields& f) { return ai::model_probe_error(k, f); },
                    left);
}

TEST(ModelProbeRun, AnswersAndFailures) {
  ProbeVault v;
  // No script has been written yet, so the run stops at the missing file and names its full path.
  auto missing = ai::run_model_probe(*v.app, Json::object());
  EXPECT_KIND(missing, "ai.probe_script_missing",
              {{"path", (v.vault / "core/model_probe.py").string()}});

  struct Case {
    std::string script;
    bool ok;
    // On success this is the whole answer, on failure only the start of the error text.
    std::string want;
  } cases[] = {
      {"import sys, json; c = json.load(sys.stdin); print(json.dumps({'z': 1, 'a': c['action']})); "
       "sys.exit(1)",
       true, R"({"z":1,"a":"test"})"},
      {"import sys; sys.stdin.read()", false, "解析模型探测结果失败: "},
      {"import sys; sys.stdout.write('  not json\\n')", false, "解析模型探测结果失败: "},
      {"import sys; sys.stderr.write('端点拒绝\\n'); sys.exit(2)", false, "模型探测失败: 端点拒绝"},
  };
  // The first script exits with 1 after printing valid JSON and still succeeds, so a readable
  // answer outweighs the exit code. Its "z" stays before "a", which shows that the key order is
  // kept. A script that prints nothing usable fails with one of two texts, depending on how it
  // ended.
  for (const auto& c : cases) {
    v.script(c.script);
    auto r = ai::run_model_probe(*v.app, Json{{"action", "test"}});
    ASSERT_EQ(r.ok(), c.ok) << c.script << (r.ok() ? "" : r.error());
    if (c.ok) {
      EXPECT_EQ(r->dump(), c.want);
    } else {
      EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
    }
  }
  v.script("import sys; sys.stdin.read()");
  auto empty = ai::run_model_probe(*v.app, Json{{"action", "test"}});
  // The script's output is quoted in brackets at the end of the error, so no output leaves an
  // empty pair.
  EXPECT_TRUE(empty.error().ends_with(" ()")) << empty.error();
  v.script("import sys; sys.stdout.write('  not json\\n')");
  auto junk = ai::run_model_probe(*v.app, Json{{"action", "test"}});
  // The output is quoted untrimmed: the leading spaces and the newline before the closing bracket
  // both survive.
  EXPECT_TRUE(junk.error().ends_with(" (  not json\n)")) << junk.error();
  EXPECT_KIND(junk, "engine.unreadable_reply", {{"step", "解析模型探测结果失败"}});
  // The detail field ends with the same quoted output, so a caller that shows only the fields does
  // not lose it.
  EXPECT_TRUE(
      common::error_field(junk.failure().kind.fields, "detail").ends_with(" (  not json\n)"));
}

// The model server fixture as a child; its port is the first line it prints.
struct ProbeModelServer {
  TempDir dir;
  // The server is given this path as its argument and records its requests there, one JSON object
  // on each line.
  std::filesystem::path log = dir.path() / "requests.jsonl";
  std::optional<proc_util::Child> child;
  int port = 0;
  ProbeModelServer() {
    proc_util::Command c;
    c.program = real_python();
    c.args = {
        (std::filesystem::path(VT_SOURCE_DIR) / "tests/sidecar/fixtures/model_server.py").string(),
        log.string()};
    // Input is a pipe because closing it is how the destructor tells the server to stop, and
    // output is one because the port arrives there. Error output goes straight to the test's own.
    c.in = c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kInherit;
    auto started = proc_util::spawn_owned(c);
    if (!started) throw std::runtime_error(started.error());
    child.emplace(std::move(*started));
    // The pipe end may be non-blocking: wait for each byte.
    std::string line;
    // The counter rises only when a poll runs out, so the limit is 600 times 100 ms, about 60
    // seconds of silence. Time during which bytes arrive is not counted.
    for (int waited = 0; waited < 600;) {
      char ch;
      ssize_t n = ::read(child->stdout_fd(), &ch, 1);
      if (n == 1) {
        if (ch == '\n') break;
        line.push_back(ch);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The end of the output or a real read error stops the loop. If nothing was read by then,
        // the check for an empty line below reports it.
        break;
      } else {
        pollfd p{child->stdout_fd(), POLLIN, 0};
        // poll returns 0 on a timeout. When data is ready or the call was interrupted, the loop
        // simply tries the read again at no cost to the limit.
        waited += ::poll(&p, 1, 100) == 0 ? 1 : 0;
      }
    }
    if (line.empty()) throw std::runtime_error("the model server did not start");
    port = std::stoi(line);
  }
  ~ProbeModelServer() {
    // The input must be closed before the wait: the server is expected to end when its input does,
    // and waiting first would block on a server that is still running.
    child->close_stdin();
    (void)child->wait();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // Reads the log afresh on each call, so the result covers the requests written up to that
  // moment.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(Json::parse(l));
    return out;
  }
};

TEST(ModelProbeLive, TestsTextAndVisionOnALoopbackServer) {
  ProbeModelServer server;
  ProbeVault v;
  v.real_script();
  auto req = request(std::nullopt, server.url("/v1"), std::string("typed-key"));
  req.llm_model = "llama3";
  req.vlm_model = "qwen2.5-vl-7b";
  auto r = ai::test_model_profile(*v.app, req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["ok"], true) << r->dump();
  EXPECT_EQ((*r)["text_ok"], true);
  EXPECT_EQ((*r)["vision_ok"], true);
  EXPECT_EQ((*r)["allowed_security_levels"],
            common::OJson::parse(R"(["local_only","on_premise","saas","byok"])"));
  // The answer goes back to the caller, so it must not contain the key that was typed.
  EXPECT_EQ(r->dump().find("typed-key"), std::string::npos);
  auto seen = server.requests();
  // One request for each model, text first and vision second. The vision request is told apart by
  // the image in the second part of its message.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["body"]["model"], "llama3");
  EXPECT_EQ(seen[1]["body"]["model"], "qwen2.5-vl-7b");
  EXPECT_EQ(seen[1]["body"]["messages"][0]["content"][1]["type"], "image_url");
  for (const auto& s : seen) EXPECT_EQ(s["authorization"], "Bearer typed-key");

  // The server does not know this model. The probe itself still ran, so the result is ok() and the
  // failure is found inside the answer.
  req.llm_model = "missing";
  req.test_vision = false;
  r = ai::test_model_profile(*v.app, req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["ok"], false);
  // A null means that vision was not tried; false would mean that it was tried and failed.
  EXPECT_EQ((*r)["vision_ok"], nullptr);
  EXPECT_EQ((*r)["text_error_kind"], "probe.http_status") << r->dump();
  EXPECT_EQ((*r)["text_error_fields"]["status"], "404") << r->dump();
}

TEST(ModelProbeLive, RedirectsAreNotFollowed) {
  ProbeModelServer server;
  ProbeVault v;
  v.real_script();
  // The path under /moved makes the server answer with a redirect. Following it would send the key
  // to an address the user never entered.
  auto req = request(std::nullopt, server.url("/moved/v1"), std::string("k"));
  req.test_vision = false;
  auto r = ai::test_model_profile(*v.app, req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["text_ok"], false);
  // A single recorded request proves that the probe stopped at the redirect; following it back to
  // this server would have added another.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ModelProbeLive, DiscoveryListsTheCustomServersModels) {
  ProbeModelServer server;
  state::VlmSettings s;
  state::ModelProfile p;
  p.id = "lab";
  // The port is known only once the server runs, so the settings have to be built after it.
  // Because the stored plan and the probed URL share an endpoint, its key is sent along.
  p.base_url = server.url("/v1");
  p.api_key = "lab-key";
  s.profiles.push_back(p);
  ProbeVault v(s);
  v.real_script();
  auto r = ai::discover_local_models(*v.app, server.url("/v1"), std::string("lab"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The custom server comes first in the list. The three local providers follow in a fixed order,
  // whether or not anything answers on this machine.
  const auto& first = (*r)["endpoints"][0];
  EXPECT_EQ(first["base_url"], server.url("/v1"));
  EXPECT_EQ(first["reachable"], true);
  ASSERT_EQ(first["models"].size(), 2u);
  EXPECT_EQ(first["models"][0]["id"], "qwen2.5-vl-7b");
  EXPECT_EQ(first["models"][0]["is_vision_hint"], true);
  EXPECT_EQ(first["models"][1]["is_vision_hint"], false);
  std::vector<std::string> providers;
  for (const auto& e : (*r)["endpoints"]) providers.push_back(e["provider"]);
  EXPECT_EQ(providers, (std::vector<std::string>{"custom", "ollama", "lm_studio", "vllm"}));
  // Covers all the requests this server saw; the loop variable hides the settings of the same
  // name.
  for (const auto& s : server.requests()) EXPECT_EQ(s["authorization"], "Bearer lab-key");
  EXPECT_EQ(r->dump().find("lab-key"), std::string::npos);
}

}  // namespace
