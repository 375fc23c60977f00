/*
 * Checks the saved sign-in state, the gateway chosen from it and the folder it lives in. Most
 * account tests put a file into the data folder of a fresh MakerEnv, load it and compare the state
 * or the status built from it; others build the state in memory. Environment variables belong to
 * the whole process, so a test that sets a gateway variable unsets it again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/maker_env.h"
#include "auth/account.h"
#include "auth/gateway_rules.h"
#include "platform/data_dir.h"

namespace {

using testing_support::MakerEnv;

// A missing file reads as empty text, so comparing with non-empty text also proves that the file
// still exists.
std::string read(const std::filesystem::path& p) { return platform::read_file(p).value_or(""); }
TEST(Account, NoFileIsSignedOutWithTheBuiltInGateway) {
  MakerEnv env;
  // A country left in the route cache by an earlier test could show up in the status, which here
  // must have none.
  auth::geo_route_cache_clear();
  auto st = auth::get_auth_status();
  EXPECT_FALSE(st.logged_in);
  EXPECT_FALSE(st.email);
  EXPECT_TRUE(st.account.is_null());
  EXPECT_EQ(st.platform, "linux");
  EXPECT_EQ(st.gateway_mode, "auto");
  EXPECT_FALSE(st.detected_country);
  EXPECT_EQ(st.api_base_url, auth::global_api_base_url());
  EXPECT_EQ(st.gateway_region, "auto");
  EXPECT_EQ(st.gateway_region_label, "自动按 IP 分配（大陆阿里云 · 海外 Cloudflare）");
  EXPECT_EQ(st.device_hash.size(), 64u);
  auto j = auth::to_json(st);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Comparing vectors fixes the order of the keys as well as their names, so adding, renaming or
  // moving a field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"logged_in", "email", "device_hash", "device_name",
                                            "platform", "api_base_url", "gateway_mode",
                                            "detected_country", "gateway_region",
                                            "gateway_region_label", "account"}));
}

TEST(Account, SaveIsOwnerOnlyFromCreationAndKeepsKeyOrder) {
  MakerEnv env;
  auto path = env.data_dir() / "account.secret.json";
  std::filesystem::create_directories(env.data_dir());
  std::ofstream(path) << "{}";
  // Starting from 0644 matters: a save that only truncated and rewrote the file would keep that
  // mode and fail the 0600 check.
  chmod(path.c_str(), 0644);
  auth::PersistedAuthState s;
  s.access_token = "a";
  s.cached_account = {{"email", "x@y.edu"}};
  ASSERT_TRUE(auth::save_persisted_state(s).ok());
  EXPECT_EQ(testing_support::mode_of(path), 0600u)
      << "an older, wider file is replaced by an owner-only one";
  const std::string text = read(path);
  EXPECT_EQ(text.back(), '\n');
  // Alphabetical order would put cached_account before refresh_token, so the second check shows
  // that the file follows its own key order.
  EXPECT_LT(text.find("api_base_url"), text.find("gateway_mode"));
  EXPECT_LT(text.find("refresh_token"), text.find("cached_account"));
  EXPECT_NE(text.find("\n  \"last_detected_country\": null"), std::string::npos) << text;
  for (auto& e : std::filesystem::directory_iterator(env.data_dir()))
    EXPECT_EQ(e.path().filename().string().find(".account.secret.json."), std::string::npos)
        << "no temporary file is left behind";
  auto st = auth::get_auth_status();
  EXPECT_TRUE(st.logged_in);
  EXPECT_EQ(st.email.value_or(""), "x@y.edu");
}

TEST(Account, MalformedFilesAreSignedOutAndLeftAlone) {
  // A wrong type, a repeated key, trailing text or a top-level array each spoil the whole file:
  // two of these texts hold the token "a", yet the loaded state has none.
  struct Case {
    const char* text;
  } cases[] = {
      {"{\"access_token\": 12}"},
      {"not json"},
      {"{\"access_token\": \"a\", \"access_token\": \"b\"}"},
      {"{\"access_token\": \"a\"} trailing"},
      {"[1,2]"},
      {"{\"last_detected_country\": 3}"},
  };
  for (const auto& c : cases) {
    MakerEnv env;
    std::filesystem::create_directories(env.data_dir());
    auto path = env.data_dir() / "account.secret.json";
    std::ofstream(path) << c.text;
    auto s = auth::load_persisted_state();
    EXPECT_TRUE(s.access_token.empty()) << c.text;
    EXPECT_EQ(read(path), c.text) << "the load does not rewrite it";
  }
}

// The first load resets the retired addresses, turns manual mode back to auto and writes the
// result to disk. token_gateway names the same retired host but survives. The second load must
// leave the file byte for byte as it was.
TEST(Account, RetiredGatewaysAreResetOnceAndTokenGatewayKept) {
  MakerEnv env;
  std::filesystem::create_directories(env.data_dir());
  auto path = env.data_dir() / "account.secret.json";
  std::ofstream(path)
      << R"({"api_base_url":"https://API.Pellmoor.invalid/x","gateway_mode":"manual",
    "last_resolved_gateway":"https://gateway.pellmoor.invalid","pending_otp_gateway":"https://gateway.pellmoor.invalid",
    "token_gateway":"https://gateway.pellmoor.invalid","unknown":1})";
  auto s = auth::load_persisted_state();
  EXPECT_EQ(s.api_base_url, "");
  EXPECT_EQ(s.gateway_mode, "auto");
  EXPECT_EQ(s.last_resolved_gateway, "");
  EXPECT_EQ(s.pending_otp_gateway, "");
  EXPECT_EQ(s.token_gateway, "https://gateway.pellmoor.invalid");
  const std::string once = read(path);
  EXPECT_EQ(once.find("unknown"), std::string::npos) << "unknown keys are not written back";
  (void)auth::load_persisted_state();
  EXPECT_EQ(read(path), once);
}

TEST(Account, StatusFollowsTheGatewayRules) {
  MakerEnv env;
  auth::geo_route_cache_clear();
  // An environment pin wins over the saved settings, but one that is blank or only slashes does
  // not count. Manual mode matches in any case and needs a non-blank address: "///" with base "
  // " ends as auto. Country codes are case-sensitive, so "cn" gets the overseas label. A null
  // env_pin means the variable is absent, and an empty want_base stands for the built-in address.
  struct Case {
    const char* env_pin;
    const char* mode;
    const char* base;
    std::optional<std::string> country;
    std::string want_base, want_mode, want_label, want_region;
  } cases[] = {
      {"https://pin.example//", "", "", std::nullopt, "https://pin.example", "manual",
       "环境变量指定网关", "env_pinned"},
      {"  ", "Manual", "https://m.example/", std::nullopt, "https://m.example", "manual",
       "手动指定网关", "manual"},
      {"///", "manual", "   ", std::nullopt, "", "auto",
       "自动按 IP 分配（大陆阿里云 · 海外 Cloudflare）", "auto"},
      {nullptr, "", "", "JP", "", "auto", "自动按 IP 分配（JP → Cloudflare）", "auto_country"},
      {nullptr, "", "", "CN", "", "auto", "自动按 IP 分配（中国大陆 → 阿里云）", "auto_cn"},
      {nullptr, "", "", "cn", "", "auto", "自动按 IP 分配（cn → Cloudflare）", "auto_country"},
  };
  for (const auto& c : cases) {
    if (c.env_pin)
      setenv("PM_API_BASE_URL", c.env_pin, 1);
    else
      unsetenv("PM_API_BASE_URL");
    auth::PersistedAuthState s;
    s.gateway_mode = c.mode;
    s.api_base_url = c.base;
    s.last_detected_country = c.country;
    auto st = auth::build_local_status(s);
    EXPECT_EQ(st.api_base_url, c.want_base.empty() ? auth::global_api_base_url() : c.want_base);
    EXPECT_EQ(st.gateway_mode, c.want_mode);
    EXPECT_EQ(st.gateway_region_label, c.want_label);
    EXPECT_EQ(st.gateway_region, c.want_region);
  }
  unsetenv("PM_API_BASE_URL");
  auth::PersistedAuthState blank_token;
  // The token is not trimmed, so a single space already counts as logged in.
  blank_token.access_token = " ";
  EXPECT_TRUE(auth::build_local_status(blank_token).logged_in);
}

TEST(GatewayRules, TrimModeLockAndRetiredHosts) {
  MakerEnv env;
  EXPECT_EQ(auth::trim_base_url("  https://a.example///  "), "https://a.example");
  EXPECT_EQ(auth::trim_base_url("///"), "");
  // The pin trims to nothing and so names no gateway, yet the lock still holds; the two checks can
  // disagree.
  setenv("PM_API_BASE_URL", "///", 1);
  auth::PersistedAuthState s;
  EXPECT_FALSE(auth::env_pinned_gateway());
  EXPECT_TRUE(auth::is_manual_gateway_locked(s)) << "slashes still lock";
  unsetenv("PM_API_BASE_URL");
  EXPECT_FALSE(auth::is_manual_gateway_locked(s));
  EXPECT_EQ(auth::cn_api_base_url(), auth::global_api_base_url());
  setenv("PM_CN_API_BASE_URL", "https://cn.example//", 1);
  EXPECT_EQ(auth::cn_api_base_url(), "https://cn.example");
  unsetenv("PM_CN_API_BASE_URL");
  // The retired host is found in any letter case and in the middle of other text.
  EXPECT_TRUE(auth::is_legacy_pellmoor_gateway("xx HTTPS://GATEWAY.PELLMOOR.INVALID/v1"));
  EXPECT_FALSE(auth::is_legacy_pellmoor_gateway("https://gateway.vantrel.invalid"));
}

// A refusal is set when the address may not be used. A private network address is refused like a
// public one, and loopback does not excuse a scheme such as ftp.
TEST(GatewayRules, PlainHttpOnlyForLoopback) {
  EXPECT_FALSE(auth::gateway_scheme_refusal("https://x.example"));
  EXPECT_FALSE(auth::gateway_scheme_refusal("http://127.0.0.1:8787"));
  EXPECT_FALSE(auth::gateway_scheme_refusal("http://localhost:1"));
  EXPECT_TRUE(auth::gateway_scheme_refusal("http://x.example"));
  EXPECT_TRUE(auth::gateway_scheme_refusal("http://10.0.0.1"));
  EXPECT_TRUE(auth::gateway_scheme_refusal("ftp://127.0.0.1"));
}

TEST(DataDir, HomeFallsBackToUserProfileThenWorkingDirectory) {
  MakerEnv env;
  const char* old = getenv("HOME");
  // Copied because the pointer from getenv may not outlast the changes to HOME below.
  std::string keep = old ? old : "";
  unsetenv("HOME");
  setenv("USERPROFILE", (env.root() / "profile").c_str(), 1);
  EXPECT_EQ(auth::pm_home_dir(), env.root() / "profile" / ".vantrel");
  EXPECT_TRUE(std::filesystem::is_directory(env.root() / "profile" / ".vantrel"));
  unsetenv("USERPROFILE");
  EXPECT_EQ(auth::pm_home_dir(), std::filesystem::path(".") / ".vantrel");
  // With neither variable set the folder is relative to the working directory, so it is removed
  // here to leave nothing behind.
  std::filesystem::remove_all(".vantrel");
  // The EXPECT checks above do not return on failure, so HOME is put back for later tests even
  // then.
  setenv("HOME", keep.c_str(), 1);
}

}  // namespace
