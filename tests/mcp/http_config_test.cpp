// The HTTP configuration file and the recent audit entries, on real files.
#include "mcp/http_config.h"

#include <gtest/gtest.h>

#include <regex>

#include "mcp_test_env.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using mcp_test::mode_of;
using mcp_test::read_file;
using mcp_test::write_file;

// Runs load_or_init_mcp_http_config and read_recent_audit_logs on files under env.vault(). The
// configuration tests compare both the returned values and what the file holds afterwards, since
// loading may repair and rewrite it. The audit tests write a log and check which lines come back,
// newest first; parse_audit_line is tested alone, without files. env is declared before file,
// whose path is taken from it at construction.
class HttpConfig : public ::testing::Test {
 protected:
  mcp_test::Env env{false};
  fs::path file = mcp::mcp_http_config_path(env.vault());
};

TEST_F(HttpConfig, FirstLoadCreatesAnOwnerOnlyFileWithAFreshToken) {
  auto c = mcp::load_or_init_mcp_http_config(env.vault());
  EXPECT_EQ(c.port, 8766);
  EXPECT_FALSE(c.allow_lan);
  // After the prefix come 28 hex digits, 12 + 1 + 3 + 1 + 11, with the 13th fixed at 4 and the
  // 17th one of 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(c.token, std::regex("pm_mcp_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{11}")))
      << c.token;
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = read_file(file);
  EXPECT_EQ(text,
            "{\n  \"port\": 8766,\n  \"allow_lan\": false,\n  \"token\": \"" + c.token + "\"\n}\n");
  EXPECT_NE(mcp::generate_mcp_token(), mcp::generate_mcp_token());
}

TEST_F(HttpConfig, RepairRules) {
  const std::string twelve = "abcdefghijkl";
  struct Case {
    // A token needs 12 characters once trimmed: 11 letters between spaces are replaced, while 12
    // after a space are kept with that space. A port of 70000 or in quotes spoils the whole file,
    // so even a good token is replaced.
    std::string text;
    std::uint16_t port;
    bool lan;
    bool token_kept;
    // Port 80 yields 8766 in memory, but with a usable token the file is not rewritten and still
    // says 80; when a token has to be made, the repaired port is saved with it.
    std::string on_disk_port;  // what the file says afterwards
  } cases[] = {
      {R"({"port": 80, "allow_lan": true, "token": "pm_mcp_0123456789abcdef0123456789ab"})", 8766,
       true, true, "80"},
      {R"({"port": 9100, "allow_lan": true})", 9100, true, false, "9100"},
      {R"({"port": 80})", 8766, false, false, "8766"},
      {R"({"port": 9100, "token": "  abcdefghijk  "})", 9100, false, false, "9100"},
      {R"({"port": 9100, "token": " abcdefghijkl"})", 9100, false, true, "9100"},
      {R"({"port": 70000, "token": "pm_mcp_0123456789abcdef0123456789ab"})", 8766, false, false,
       "8766"},
      {R"({"port": "9100", "token": "pm_mcp_0123456789abcdef0123456789ab"})", 8766, false, false,
       "8766"},
      {"not json", 8766, false, false, "8766"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    // The first parse returns a discarded value for broken text, so && stops before the later
    // ones, which would throw.
    const std::string old_token = Json::parse(c.text, nullptr, false).is_object() &&
                                          Json::parse(c.text).contains("token") &&
                                          Json::parse(c.text)["token"].is_string()
                                      ? Json::parse(c.text)["token"].get<std::string>()
                                      : "";
    auto got = mcp::load_or_init_mcp_http_config(env.vault());
    EXPECT_EQ(got.port, c.port) << c.text;
    EXPECT_EQ(got.allow_lan, c.lan) << c.text;
    EXPECT_EQ(got.token == old_token, c.token_kept) << c.text;
    EXPECT_GE(got.token.size(), 12u);
    Json disk = Json::parse(read_file(file));
    EXPECT_EQ(disk["port"].dump(), c.on_disk_port) << c.text;
  }
}

TEST_F(HttpConfig, AuditEntriesNewestFirstAtMostThirty) {
  fs::path log = mcp::mcp_audit_log_path(env.vault());
  std::string text;
  for (int i = 1; i <= 45; ++i) {
    text +=
        R"({"ts":"t)" + std::to_string(i) +
        R"(","client_ip":"127.0.0.1","method":"ping","ok":true,"status_code":200,"elapsed_ms":1})" +
        (i % 2 ? "\r\n" : "\n");
    text += i % 5 ? "\n" : "{broken\n   \n";
  }
  // A last line without status_code and without a line feed. It is skipped like the blank and
  // broken lines above and takes no place among the thirty, which run from 45 down to 45 - 30 + 1
  // = 16.
  text += R"({"ts":"no-code","client_ip":"1","method":"m","ok":true,"elapsed_ms":1})";
  write_file(log, text);
  auto entries = mcp::read_recent_audit_logs(log);
  ASSERT_EQ(entries.size(), 30u);
  EXPECT_EQ(entries.front().ts, "t45");
  EXPECT_EQ(entries.back().ts, "t16");
  EXPECT_EQ(
      mcp::to_json(entries.front()).dump(),
      R"({"ts":"t45","client_ip":"127.0.0.1","method":"ping","tool_name":null,"case_id":null,)"
      R"("ok":true,"status_code":200,"elapsed_ms":1,"note":null})");
  EXPECT_TRUE(mcp::read_recent_audit_logs(env.vault() / "missing.jsonl").empty());
}

TEST_F(HttpConfig, AuditTailIsReadAcrossBlocksFromTheEnd) {
  fs::path log = mcp::mcp_audit_log_path(env.vault());
  std::string text;
  // Lines of varied length, so block edges fall inside lines, plus one very long broken line.
  for (int i = 0; i < 20000; ++i) {
    text += R"({"ts":")" + std::to_string(i) + R"(","client_ip":"127.0.0.1","method":")" +
            std::string(static_cast<std::size_t>(i % 97), 'm') +
            R"(","ok":false,"status_code":401,"elapsed_ms":)" + std::to_string(i) + "}\n";
    // A 3 MiB broken line sits inside the wanted range: nine entries, 19991 to 19999, follow it,
    // and the other 21 have to be found before it.
    if (i == 19990) text += std::string(3 << 20, 'x') + "\n";
  }
  write_file(log, text);
  auto entries = mcp::read_recent_audit_logs(log);
  ASSERT_EQ(entries.size(), 30u);
  for (int k = 0; k < 30; ++k)
    EXPECT_EQ(entries[static_cast<std::size_t>(k)].ts, std::to_string(19999 - k));
}

TEST(AuditLine, FieldRules) {
  struct Case {
    // tool_name and note may be absent, and note may be null, but status_code is required; a wrong
    // type, a code of 70000 or a negative time refuses the whole line.
    const char* line;
    bool parses;
  } cases[] = {
      {R"({"ts":"a","client_ip":"b","method":"c","ok":true,"status_code":200,"elapsed_ms":3,"tool_name":"x"})",
       true},
      {R"({"ts":"a","client_ip":"b","method":"c","ok":true,"status_code":200,"elapsed_ms":3,"note":null})",
       true},
      {R"({"ts":"a","client_ip":"b","method":"c","ok":true,"elapsed_ms":3})", false},
      {R"({"ts":"a","client_ip":"b","method":"c","ok":"yes","status_code":200,"elapsed_ms":3})",
       false},
      {R"({"ts":"a","client_ip":"b","method":"c","ok":true,"status_code":70000,"elapsed_ms":3})",
       false},
      {R"({"ts":"a","client_ip":"b","method":"c","ok":true,"status_code":200,"elapsed_ms":-1})",
       false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mcp::parse_audit_line(c.line).has_value(), c.parses) << c.line;
}

}  // namespace
