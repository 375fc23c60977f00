// Which speech endpoints a confidentiality level admits, judged on the host the HTTP client
// connects to, and where a frame is posted.
#include "live_audio/asr_endpoint.h"

#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "net/host_scope.h"

namespace {

using live_audio::check_asr_endpoint_for_level;
using live_audio::classify_asr_endpoint;

constexpr const char* kOk = "";
// A refusal names the level it refuses for.
constexpr const char* kLocal = "local_only";
constexpr const char* kPrem = "on_premise";

TEST(AsrEndpoint, levels_admit_hosts_by_where_the_client_connects) {
  struct Case {
    const char* url;
    const char* level;
    const char* want;  // "" = admitted, else the level of the refusal
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/inference", "local_only", kOk},
      {"http://127.45.6.7/x", "local_only", kOk},
      {"http://[::1]:9000/", "local_only", kOk},
      {"http://[0:0:0:0:0:0:0:1]/", "local_only", kOk},
      {"http://localhost:8080/v1", " Local_Only ", kOk},
      {"http://127.1:8080/", "local_only", kOk},  // the client reads it as 127.0.0.1
      {"http://192.168.1.20:8080/", "local_only", kLocal},
      {"http://asr.local/", "local_only", kLocal},
      {"https://api.example.com/v1", "local_only", kLocal},
      {"http://localhost.example.com/", "local_only", kLocal},
      // The mend: user information that hides the real host, and user information at all.
      {"http://127.0.0.1:8080@speech.example.org/", "local_only", kLocal},
      {"http://localhost@speech.example.org/", "local_only", kLocal},
      {"http://user@127.0.0.1:8080/inference", "local_only", kLocal},
      {"http://user:pw@127.0.0.1/", "on_premise", kPrem},
      {"http://172.16.0.5/", "on_premise", kOk},
      {"http://172.31.255.1/", "on_premise", kOk},
      {"http://169.254.3.4/", "on_premise", kOk},
      {"http://10.1.2.3/", "on_premise", kOk},
      {"http://[fd00::12]:8080/", "on_premise", kOk},
      {"http://[fc01::1]/", "on_premise", kOk},
      {"http://whisper.lan/", "ON_PREMISE", kOk},
      {"http://127.0.0.1/", "on_premise", kOk},
      {"http://172.32.0.1/", "on_premise", kPrem},
      {"https://api.openai.example/", "on_premise", kPrem},
      // One host rule for every endpoint: link-local addresses and ".internal" names are the
      // private network here as for chat and embeddings.
      {"http://[fe80::1]/", "on_premise", kOk},
      {"http://[fe80::1]/", "local_only", kLocal},
      {"http://asr.lab.internal/", "on_premise", kOk},
      {"http://asr.lab.internal/", "local_only", kLocal},
      {"http://vm:8080/", "on_premise", kPrem},  // a name without dots is public
      {"http://8.8.8.8/", "on_premise", kPrem},
      {"http://10.0.0.1@speech.example.org/", "on_premise", kPrem},
      {"https://api.example.com/v1", "saas", kOk},
      {"http://8.8.8.8/", "byok", kOk},
      {"http://user@speech.example.org/", "saas", kOk},
      {"https://api.example.com/", "unknown_level", kOk},
  };
  for (const auto& c : cases) {
    auto st = check_asr_endpoint_for_level(classify_asr_endpoint(c.url), c.level);
    if (*c.want == '\0') {
      EXPECT_TRUE(st.ok()) << c.url << " @ " << c.level << ": " << (st.ok() ? "" : st.error());
    } else {
      ASSERT_FALSE(st.ok()) << c.url << " @ " << c.level;
      EXPECT_EQ(st.failure().kind.name, "live_audio.level_refused") << c.url;
      EXPECT_EQ(st.failure().kind.fields, (common::ErrorFields{{"level", c.want}})) << c.url;
    }
  }
}

TEST(AsrEndpoint, a_refusal_names_the_level_by_its_label_and_keeps_the_code_below) {
  for (const auto& [level, label] :
       {std::pair{"local_only", "「本地绝密」"}, std::pair{"on_premise", "「实验室节点」"}}) {
    const std::string text = live_audio::asr_level_refusal(level).text;
    EXPECT_NE(text.find(label), std::string::npos) << text;
    const std::string detail = std::string("\n详情：保密级别 ") + level;
    ASSERT_GE(text.size(), detail.size());
    EXPECT_EQ(text.substr(text.size() - detail.size()), detail);
    EXPECT_EQ(text.find("LOCAL_ONLY"), std::string::npos);
  }
}

// One check before anything is sent: the scheme, then the level, then a key over plain http.
TEST(AsrEndpoint, the_check_refuses_by_kind_and_shows_the_address_without_secrets) {
  struct Case {
    const char* url;
    const char* level;
    bool key;
    const char* kind;  // "" = admitted
    common::ErrorFields fields;
  };
  const char* scheme = "live_audio.not_http_address";
  const char* plain = "live_audio.plain_http_key";
  const Case cases[] = {
      {"ftp://u:secret@127.0.0.1/x?token=abc#f", "saas", false, scheme,
       {{"url", "ftp://127.0.0.1/x"}}},
      {"  HTTP://127.0.0.1/  ", "saas", false, scheme, {{"url", "HTTP://127.0.0.1/"}}},
      {"127.0.0.1:8080/inference", "local_only", false, scheme,
       {{"url", "127.0.0.1:8080/inference"}}},
      {"", "saas", false, scheme, {{"url", ""}}},
      {"ftp://speech.example.org/", "local_only", true, scheme,
       {{"url", "ftp://speech.example.org/"}}},
      {"https://speech.example.org/", "local_only", true, "live_audio.level_refused",
       {{"level", "local_only"}}},
      {"http://u:pw@speech.example.org/v1?key=sk-9", "byok", true, plain,
       {{"url", "http://speech.example.org/v1"}}},
      {"http://speech.example.org/v1", "saas", false, "", {}},
      {"https://speech.example.org/v1", "saas", true, "", {}},
      {"http://10.0.0.2:9000/", "on_premise", true, "", {}},
      {"http://127.0.0.1:8080/inference", "local_only", true, "", {}},
  };
  for (const auto& c : cases) {
    auto r = live_audio::check_asr_endpoint(c.url, c.level, c.key);
    if (*c.kind == '\0') {
      EXPECT_TRUE(r.ok()) << c.url << ": " << (r.ok() ? "" : r.error());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.failure().kind.name, c.kind) << c.url;
    EXPECT_EQ(r.failure().kind.fields, c.fields) << c.url;
    for (const char* secret : {"secret", "token", "pw", "sk-9"})
      EXPECT_EQ(r.error().find(secret), std::string::npos) << c.url;
  }
  // The host of an admitted address is the one the client connects to.
  auto ok = live_audio::check_asr_endpoint(" http://10.0.0.2:9000/ ", "on_premise", true);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->local);
  EXPECT_EQ(ok->host, "10.0.0.2");
}

TEST(AsrEndpoint, every_refusal_kind_is_in_the_shared_table_with_its_text) {
  auto left = error_kinds_table();
  using K = live_audio::AsrEndpointError;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return live_audio::asr_endpoint_error(k, f); }, left);
  // Without an address there is no detail line.
  EXPECT_EQ(live_audio::asr_endpoint_error(K::kNotHttpAddress, {{"url", ""}}).text,
            "ASR 服务地址必须以 http:// 或 https:// 开头");
}

TEST(AsrEndpoint, plain_http_and_host_flags) {
  auto h = classify_asr_endpoint("http://127.0.0.1:8080@speech.example.org/");
  EXPECT_EQ(h.host, "speech.example.org");
  EXPECT_FALSE(h.loopback);
  EXPECT_FALSE(h.local);
  EXPECT_TRUE(h.has_user_info);
  EXPECT_TRUE(h.plain_http);
  EXPECT_FALSE(classify_asr_endpoint("https://x.lan/").plain_http);
  EXPECT_TRUE(classify_asr_endpoint("https://x.lan/").local);
}

// Where a speech endpoint points is the one host rule's answer, never a rule of its own.
TEST(AsrEndpoint, scope_is_the_one_host_rule) {
  for (const char* url :
       {"http://127.0.0.1:8080/inference", "http://[::1]/", "http://127.1/", "http://10.0.0.2/",
        "http://172.16.0.5/", "http://169.254.3.4/", "http://[fd00::12]/", "http://[fe80::1]/",
        "http://whisper.lan/", "http://box.local/", "http://asr.corp.internal/", "http://vm/",
        "https://api.example.com/v1", "http://[2001:db8::1]/", "http://localhost.example.com/",
        "http://user@127.0.0.1/", "http://127.0.0.1:8080@speech.example.org/", "http:///x", ""}) {
    const auto h = classify_asr_endpoint(url);
    const std::string scope = net::classify_host_scope(url);
    EXPECT_EQ(h.scope, scope) << url;
    EXPECT_EQ(h.host, net::extract_host_from_url(url)) << url;
    EXPECT_EQ(h.loopback, scope == "loopback") << url;
    EXPECT_EQ(h.local, scope == "loopback" || scope == "private") << url;
  }
}

TEST(AsrEndpoint, target_url) {
  struct Case {
    const char* in;
    const char* want;
    bool inference;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/inference", "http://127.0.0.1:8080/inference", true},
      {"http://127.0.0.1:8080/inference///", "http://127.0.0.1:8080/inference", true},
      {"http://host:9000", "http://host:9000/v1/audio/transcriptions", false},
      {"https://api.example.com/v1", "https://api.example.com/v1/v1/audio/transcriptions", false},
      {"https://api.example.com/v1/audio/transcriptions/",
       "https://api.example.com/v1/audio/transcriptions", false},
      {"https://x/proxy/audio/transcriptions?x=1", "https://x/proxy/audio/transcriptions?x=1",
       false},
      {"http://h/Inference", "http://h/Inference/v1/audio/transcriptions", false},
  };
  for (const auto& c : cases) {
    bool inference = !c.inference;
    EXPECT_EQ(live_audio::asr_target_url(c.in, &inference), c.want) << c.in;
    EXPECT_EQ(inference, c.inference) << c.in;
  }
}

}  // namespace
