// In-memory transcription of PCM frames against a loopback speech service that records what
// it receives.
#include "common/version.h"
#include "live_audio/pcm_transcribe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "live_audio/asr_endpoint.h"
#include "speech_server.h"

namespace {

using live_audio::AsrEndpointSettings;
using live_audio::LiveAudioManager;
using live_audio::transcribe_base64_pcm16_ephemeral;
using testing_support::SpeechServer;

std::string b64(const std::string& bytes) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string le16(std::uint16_t v) { return le32(v).substr(0, 2); }

std::string pcm_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return s;
}

struct Fixture : ::testing::Test {
  static SpeechServer* server;
  static void SetUpTestSuite() { server = new SpeechServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->cue_text("hello");
    (void)server->take_requests();
  }
  LiveAudioManager manager;

  common::Result<std::string> send(const std::string& pcm, AsrEndpointSettings ep, std::string level = "saas",
                                   std::uint32_t rate = 16000, std::uint16_t channels = 1) {
    return transcribe_base64_pcm16_ephemeral(manager, level, b64(pcm), rate, channels, ep);
  }
  AsrEndpointSettings at(const std::string& path) { return {server->base() + path, {}, {}, {}}; }
};
SpeechServer* Fixture::server = nullptr;

TEST_F(Fixture, a_frame_is_posted_as_a_multipart_wav_and_counted_as_scrubbed) {
  manager.start_session("case_a");
  const std::string pcm = pcm_bytes(3200);
  server->cue({{"status", 200}, {"body", R"({"text": "  第二页的句子  ", "x": 1})"}});
  AsrEndpointSettings ep = at("/v1");
  ep.api_key = "  sk-test  ";
  ep.model = "  ";
  ep.language = " zh ";
  auto r = send(pcm, ep);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "第二页的句子");

  auto seen = server->take_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/v1/audio/transcriptions");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-test");
  EXPECT_EQ(seen[0].headers["user-agent"], std::string("Vantrel-Desktop/") + common::kVersion);
  const std::string ct = seen[0].headers["content-type"];
  const std::string prefix = "multipart/form-data; boundary=----pmLiveMemBoundary";
  ASSERT_EQ(ct.rfind(prefix, 0), 0u) << ct;
  const std::string boundary = ct.substr(std::strlen("multipart/form-data; boundary="));
  EXPECT_EQ(boundary.size(), std::strlen("----pmLiveMemBoundary") + 32);

  const std::string wav = "RIFF" + le32(3200 + 36) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
                          le32(16000) + le32(32000) + le16(2) + le16(16) + "data" + le32(3200) + pcm;
  const std::string disp = "Content-Disposition: form-data; name=\"";
  const std::string want = "--" + boundary + "\r\n" + disp + "file\"; filename=\"ephemeral_1.wav\"\r\n" +
                           "Content-Type: audio/wav\r\n\r\n" + wav + "\r\n" + "--" + boundary + "\r\n" +
                           disp + "model\"\r\n\r\nwhisper-1\r\n" + "--" + boundary + "\r\n" + disp +
                           "language\"\r\n\r\nzh\r\n" + "--" + boundary + "--\r\n";
  EXPECT_EQ(seen[0].body, want);

  auto s = manager.status();
  EXPECT_EQ(s.processed_frames, 1u);
  EXPECT_EQ(s.zeroized_frames, 1u);
  EXPECT_EQ(s.zeroized_bytes, 3200u);
  EXPECT_EQ(s.buffered_frames, 0u);
}

TEST_F(Fixture, inference_endpoints_get_no_model_and_language_rules_hold) {
  struct Case {
    const char* path;
    std::optional<std::string> language;
    const char* want_path;
    bool model_part;
    const char* language_part;  // nullptr = none
  };
  const Case cases[] = {
      {"/inference//", std::string("auto"), "/inference", false, nullptr},
      {"/inference", std::string("Auto"), "/inference", false, "Auto"},
      {"/inference", std::string("  "), "/inference", false, nullptr},
      {"", std::nullopt, "/v1/audio/transcriptions", true, nullptr},
      {"/api/audio/transcriptions/", std::string("en"), "/api/audio/transcriptions", true, "en"},
  };
  for (const auto& c : cases) {
    AsrEndpointSettings ep = at(c.path);
    ep.language = c.language;
    ep.model = "sensevoice";
    ASSERT_TRUE(send(pcm_bytes(10), ep).ok()) << c.path;
    auto seen = server->take_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, c.want_path);
    EXPECT_EQ(seen[0].body.find("name=\"model\"\r\n\r\nsensevoice\r\n") != std::string::npos, c.model_part)
        << c.path;
    const auto lang_at = seen[0].body.find("name=\"language\"");
    if (c.language_part == nullptr) {
      EXPECT_EQ(lang_at, std::string::npos) << c.path;
    } else {
      EXPECT_NE(seen[0].body.find(std::string("name=\"language\"\r\n\r\n") + c.language_part + "\r\n"),
                std::string::npos);
    }
    EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  }
}

TEST_F(Fixture, replies_are_read_as_the_service_sent_them) {
  struct Case {
    common::Json cue;
    bool ok;
    std::string want;
  };
  const std::string long_text(300, 'x');
  const Case cases[] = {
      {{{"status", 200}, {"body", "  plain words \n"}, {"content_type", "text/plain"}}, true, "plain words"},
      {{{"status", 201}, {"body", R"( {"text": 5} )"}}, true, R"({"text": 5})"},
      {{{"status", 200}, {"body", "   "}}, true, ""},
      {{{"status", 500}, {"body", long_text}},
       false,
       "live_audio.asr_http_status 500 " + long_text.substr(0, 200)},
      {{{"status", 302}, {"body", "moved"}, {"location", "http://127.0.0.1:1/elsewhere"}},
       false,
       "live_audio.asr_http_status 302 moved"},
      {{{"status", 200}, {"body", "{}"}, {"size", 1024 * 1024 + 1}},
       false,
       "读取实时语音转写响应失败: 响应超过 1 MiB"},
  };
  for (const auto& c : cases) {
    server->cue(c.cue);
    auto r = send(pcm_bytes(10), at("/inference"));
    ASSERT_EQ(r.ok(), c.ok) << c.cue.dump() << " " << (r.ok() ? *r : r.error());
    if (c.want.starts_with("live_audio.")) {
      // "{kind} {status} {detail}": the kind with its two fields.
      const auto first = c.want.find(' '), second = c.want.find(' ', first + 1);
      EXPECT_KIND(r, c.want.substr(0, first),
                  {{"status", c.want.substr(first + 1, second - first - 1)},
                   {"detail", c.want.substr(second + 1)}});
    } else {
      EXPECT_EQ(r.ok() ? *r : r.error(), c.want);
    }
    EXPECT_EQ(server->take_requests().size(), 1u);  // a redirect is not followed
  }
  // Exactly 1 MiB is still read.
  server->cue({{"status", 200}, {"body", "ok"}, {"size", 1024 * 1024}, {"content_type", "text/plain"}});
  auto r = send(pcm_bytes(10), at("/inference"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "ok");
}

TEST_F(Fixture, refusals_send_nothing_and_change_no_counter) {
  manager.start_session("c");
  const std::string port = std::to_string(server->port());
  const common::ErrorFields here{{"level", "local_only"}};
  const common::ErrorFields lab{{"level", "on_premise"}};
  struct Case {
    std::string url;
    std::string level;
    std::optional<std::string> key;
    std::string kind;
    common::ErrorFields fields;
  };
  const std::string scheme = "live_audio.not_http_address";
  const std::string refused = "live_audio.level_refused";
  const Case cases[] = {
      {"ftp://127.0.0.1/", "saas", {}, scheme, {{"url", "ftp://127.0.0.1/"}}},
      {" HTTP://127.0.0.1/ ", "saas", {}, scheme, {{"url", "HTTP://127.0.0.1/"}}},
      {"http:/", "saas", {}, scheme, {{"url", "http:/"}}},
      {"http://127.0.0.1:" + port + "@speech.example.org/inference", "local_only", {}, refused, here},
      {"http://u:p@127.0.0.1:" + port + "/inference", "local_only", {}, refused, here},
      {"https://speech.example.org/v1", "local_only", {}, refused, here},
      {"http://speech.example.org/v1", "on_premise", {}, refused, lab},
      // The level is checked before the key, and the key is never shown.
      {"http://speech.example.org/v1", "saas", std::string("sk-1"), "live_audio.plain_http_key",
       {{"url", "http://speech.example.org/v1"}}},
  };
  for (const auto& c : cases) {
    AsrEndpointSettings ep{c.url, c.key, {}, {}};
    auto r = send(pcm_bytes(10), ep, c.level);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.failure().kind.name, c.kind) << c.url;
    EXPECT_EQ(r.failure().kind.fields, c.fields) << c.url;
    EXPECT_EQ(r.error().find("sk-1"), std::string::npos) << c.url;
  }
  EXPECT_TRUE(server->take_requests().empty());
  auto s = manager.status();
  EXPECT_EQ(s.processed_frames, 0u);
  EXPECT_EQ(s.zeroized_frames, 0u);
  // A key may go over plain http to the machine itself or the local network.
  AsrEndpointSettings local{server->base() + "/inference", std::string("sk-1"), {}, {}};
  EXPECT_TRUE(send(pcm_bytes(10), local, "local_only").ok());
}

TEST_F(Fixture, frames_are_checked_before_anything_is_sent) {
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string base64;
    std::string want;
  };
  const Case cases[] = {
      {"   ", "live_audio.empty_frame"},
      {"", "live_audio.empty_frame"},
      {"AAA*", "解码内存 PCM 帧失败: Invalid symbol '*', offset 3."},
      {"AAAAA", "解码内存 PCM 帧失败: Invalid input length."},
      {"AB==", "解码内存 PCM 帧失败: Invalid last symbol 'B', offset 1."},
      {"A===", "解码内存 PCM 帧失败: Invalid symbol '=', offset 1."},
      {std::string(1280004, 'A'), "单帧内存音频超过安全上限 (960003 > 960000 bytes)"},
      {b64(std::string(960001, '\1')), "单帧内存音频超过安全上限 (960001 > 960000 bytes)"},
  };
  for (const auto& c : cases) {
    auto r = transcribe_base64_pcm16_ephemeral(manager, "saas", c.base64, 16000, 1, at("/inference"));
    ASSERT_FALSE(r.ok()) << c.want;
    if (c.want.starts_with("live_audio.")) {
      EXPECT_KIND(r, c.want);
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
  }
  EXPECT_TRUE(server->take_requests().empty());
  EXPECT_EQ(manager.status().zeroized_frames, 0u);
  // The bound itself is accepted.
  auto r = transcribe_base64_pcm16_ephemeral(manager, "saas", " " + b64(std::string(960000, '\2')) + "\n",
                                             16000, 1, at("/inference"));
  ASSERT_TRUE(r.ok()) << r.error();
  auto seen = server->take_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].body.find(le32(960000) + std::string(960000, '\2')), std::string::npos);
  EXPECT_EQ(manager.status().zeroized_bytes, 960000u);
}

TEST_F(Fixture, a_connection_failure_names_the_url_without_user_or_query) {
  // A port nothing listens on: bind one, then free it.
  SpeechServer* gone = new SpeechServer();
  const std::string base = gone->base();
  delete gone;
  AsrEndpointSettings ep{"http://user:secret@127.0.0.1:" + base.substr(base.rfind(':') + 1) +
                             "/inference?token=abc",
                         {}, {}, {}};
  manager.start_session("c");
  auto r = send(pcm_bytes(10), ep);
  ASSERT_KIND(r, "live_audio.asr_unreachable");
  const std::string url = common::error_field(r.failure().kind.fields, "url");
  EXPECT_EQ(url, "http://127.0.0.1:" + base.substr(base.rfind(':') + 1) + "/inference");
  EXPECT_FALSE(common::error_field(r.failure().kind.fields, "detail").empty()) << r.error();
  EXPECT_EQ(r.error().rfind("实时语音转写服务连接失败 (http://127.0.0.1:", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("secret"), std::string::npos);
  EXPECT_EQ(r.error().find("token"), std::string::npos);
  EXPECT_EQ(r.error().find("user"), std::string::npos);
  // Sent or not, the frame's buffers were zeroed and counted.
  EXPECT_EQ(manager.status().zeroized_frames, 1u);
}

TEST(TranscribeErrors, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = live_audio::TranscribeError;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return live_audio::transcribe_error(k, f); }, left);
}

TEST(WavImage, header_describes_the_samples_without_changing_them) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t want_rate;
    std::uint16_t want_channels;
  };
  const Case cases[] = {{0, 0, 8000, 1}, {96000, 2, 48000, 2}, {16000, 1, 16000, 1}, {44100, 1, 44100, 1}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pcm{1, 2, 3, 4};
    auto wav = live_audio::build_wav_image(pcm, c.rate, c.channels);
    ASSERT_EQ(wav.size(), 48u);
    auto u32 = [&](std::size_t at) {
      return std::uint32_t(wav[at]) | std::uint32_t(wav[at + 1]) << 8 | std::uint32_t(wav[at + 2]) << 16 |
             std::uint32_t(wav[at + 3]) << 24;
    };
    EXPECT_EQ(u32(24), c.want_rate);
    EXPECT_EQ(wav[22], c.want_channels);
    EXPECT_EQ(u32(28), c.want_rate * c.want_channels * 2);
    EXPECT_EQ(wav[32], c.want_channels * 2);
    EXPECT_EQ(u32(4), 40u);
    EXPECT_EQ(u32(40), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()), pcm);
  }
}

}  // namespace
