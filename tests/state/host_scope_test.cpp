#include "state/host_scope.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/shared_table.h"

namespace {

struct ScopeCase {
  const char* url;
  const char* host;
  const char* scope;
};

const ScopeCase kScopeCases[] = {
    // Plain forms.
    {"https://api.example.com/v1", "api.example.com", "public"},
    {"HTTP://LocalHost:11434/v1", "localhost", "loopback"},
    {"http://127.0.0.1:8000/v1", "127.0.0.1", "loopback"},
    {"http://127.8.9.10/v1", "127.8.9.10", "loopback"},
    {"http://user:secret@10.1.2.3:8000/v1", "10.1.2.3", "private"},
    {"http://172.16.0.1/", "172.16.0.1", "private"},
    {"http://172.31.255.255/", "172.31.255.255", "private"},
    {"http://172.15.0.1/", "172.15.0.1", "public"},
    {"http://172.32.0.1/", "172.32.0.1", "public"},
    {"http://192.168.1.20:1234/v1", "192.168.1.20", "private"},
    {"http://169.254.10.1/", "169.254.10.1", "private"},
    {"http://8.8.8.8/", "8.8.8.8", "public"},
    {"http://[::1]:8000/v1", "::1", "loopback"},
    {"http://[fe80::1]:8080/v1", "fe80::1", "private"},
    {"http://[fe80::1%25eth0]:8080/v1", "fe80::1", "private"},
    {"http://[fd00::5]:9000/", "fd00::5", "private"},
    {"http://[2001:db8::1]:443/", "2001:db8::1", "public"},
    {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1", "public"},
    {"http://gpu.lab.lan/v1", "gpu.lab.lan", "private"},
    {"http://box.local:8000", "box.local", "private"},
    {"https://llm.corp.internal/v1", "llm.corp.internal", "private"},
    {"http://localhost.evil.example/v1", "localhost.evil.example", "public"},
    {"http://vm:8000/v1", "vm", "public"},  // a name without dots is not taken as a LAN name
    // Without a scheme.
    {"10.0.0.5:8000/v1", "10.0.0.5", "private"},
    {"localhost:11434/v1", "localhost", "loopback"},
    {"  api.deepseek.com  ", "api.deepseek.com", "public"},
    // Trailing dot, upper case.
    {"HTTPS://EXAMPLE.COM./v1", "example.com", "public"},
    {"http://localhost./v1", "localhost", "loopback"},
    // The host the HTTP client would connect to, not the first one written.
    {"https://evil.example?@127.0.0.1/v1", "evil.example", "public"},
    {"http://evil.example#@127.0.0.1", "evil.example", "public"},
    {"http://evil.example:80@127.0.0.1/", "127.0.0.1", "loopback"},
    {"http://2130706433/", "127.0.0.1", "loopback"},
    {"http://0x7f.1/", "127.0.0.1", "loopback"},
    // No host anyone can agree on, or none at all.
    {"http://evil.example\\@127.0.0.1/", "", "invalid"},
    {"http://evil.example%40127.0.0.1/", "", "invalid"},
    {"", "", "invalid"},
    {"   ", "", "invalid"},
    {"http://", "", "invalid"},
    {"http:///v1", "", "invalid"},
    {"file:///etc/passwd", "", "invalid"},
    {"http://a b/", "", "invalid"},
    // Only HTTP addresses are endpoints.
    {"ftp://127.0.0.1/v1", "", "invalid"},
    {"FTP://models.example.com/v1", "", "invalid"},
    {"file://localhost/etc/passwd", "", "invalid"},
    {"file:/etc/passwd", "", "invalid"},
    {"gopher://127.0.0.1:70/", "", "invalid"},
    {"HTTP://127.0.0.1:8000/v1", "127.0.0.1", "loopback"},
    {"http://127.0.0.1\n/v1", "", "invalid"},
};

TEST(HostScope, ClassifiesByTheHostTheClientConnectsTo) {
  for (const auto& c : kScopeCases) {
    EXPECT_EQ(state::extract_host_from_url(c.url), c.host) << c.url;
    EXPECT_EQ(state::classify_host_scope(c.url), c.scope) << c.url;
  }
}

TEST(HostScope, ANulCharacterMakesAnyUrlInvalid) {
  using namespace std::string_literals;
  for (const std::string& url :
       {"http://127.0.0.1\0.evil.example/"s, "http://evil.example/\0"s, "\0http://127.0.0.1/"s}) {
    EXPECT_EQ(state::extract_host_from_url(url), "");
    EXPECT_EQ(state::classify_host_scope(url), "invalid");
  }
}

TEST(HostScope, PublicHostBehindAnAtSignNeverCountsAsLocal) {
  const char* hostile[] = {"https://evil.example?@127.0.0.1/v1", "http://evil.example\\@127.0.0.1/",
                           "http://evil.example#@127.0.0.1", "http://evil.example/@10.0.0.1/",
                           "https://evil.example?x=@192.168.0.1"};
  for (const char* url : hostile) {
    const std::string scope = state::classify_host_scope(url);
    EXPECT_NE(scope, "loopback") << url;
    EXPECT_NE(scope, "private") << url;
    EXPECT_FALSE(state::is_endpoint_allowed_for_security(url, "local_only")) << url;
    EXPECT_FALSE(state::is_endpoint_allowed_for_security(url, "on_premise")) << url;
  }
}

TEST(HostScope, LevelsAdmitTheirScopes) {
  struct Case {
    const char* url;
    const char* level;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:11434/v1", "local_only", true},
      {"http://10.0.0.2/v1", "local_only", false},
      {"https://api.example.com", "local_only", false},
      {"http://10.0.0.2/v1", "on_premise", true},
      {"http://127.0.0.1/v1", "on_premise", true},
      {"https://api.example.com", "on_premise", false},
      {"https://api.example.com", "saas", true},
      {"https://api.example.com", "byok", true},
      {"http://10.0.0.2/v1", "byok", true},
      {"", "byok", false},
      {"http:///v1", "saas", false},
      {"https://api.example.com", "BYOK", false},
      {"https://api.example.com", " byok", false},
      {"http://127.0.0.1/v1", "secret", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state::is_endpoint_allowed_for_security(c.url, c.level), c.allowed)
        << c.url << " / " << c.level;
}

TEST(HostScope, LevelsFollowTheSharedTable) {
  const auto table = shared_table("security_levels.json");
  const auto& scopes = table.at("scopes");
  auto check = [&](const std::string& level, const common::Json& rule) {
    for (const auto& scope : scopes) {
      const std::string s = scope;
      bool listed = false;
      for (const auto& a : rule.at("scopes")) listed = listed || a == s;
      EXPECT_EQ(state::is_scope_allowed_for_security(s, level), listed) << level << " / " << s;
    }
    EXPECT_EQ(state::level_admits_managed_plan(level), rule.at("managed").get<bool>()) << level;
    if (rule.contains("zh_label")) {
      EXPECT_EQ(state::level_label(level), rule.at("zh_label").get<std::string>());
      EXPECT_EQ(state::level_detail_line(level), "详情：保密级别 " + level);
    } else {
      EXPECT_EQ(state::level_label(level), level) << "a level that is none of the four";
    }
    bool keeps_private = rule.at("scopes").size() > 0;
    for (const auto& a : rule.at("scopes")) keeps_private = keeps_private && a != "public";
    EXPECT_EQ(state::level_keeps_data_private(level), keeps_private) << level;
  };
  ASSERT_EQ(table.at("levels").size(), 4u);
  for (const auto& [level, rule] : table.at("levels").items()) check(level, rule);
  for (const auto& level : table.at("other_levels"))
    check(level.get<std::string>(), table.at("other_level").at("core"));
}

TEST(HostScope, ComplianceLockAdmitsMainlandEndpointsOnly) {
  struct Case {
    const char* url;
    bool compliant;
  } cases[] = {
      {"http://127.0.0.1:11434/v1", true},
      {"http://10.0.0.2/v1", true},
      {"", false},
      {"https://api.moonshot.cn/v1", true},
      {"https://example.cn/v1", true},
      {"https://example.com.cn/v1", true},
      {"https://api.moonshot.ai/v1", false},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", true},
      {"https://aliyuncs.com/", true},
      {"https://notaliyuncs.com/", false},
      {"https://api.deepseek.com", true},
      {"https://hunyuan.cloud.tencent.com/v1", true},
      {"https://cloud.tencent.com/v1", false},
      {"https://gateway.vantrel.cn/v1/llm", true},
      {"http://47.100.1.10/v1", true},
      {"http://47.100.1.11/v1", false},
      {"https://compute.vantrel.dev/v1/llm", false},
      {"https://api.openai.com/v1", false},
      {"https://evil.example?@api.moonshot.cn/v1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state::is_cn_compliant_endpoint(c.url), c.compliant) << c.url;
}

}  // namespace
