#include <gtest/gtest.h>

#include "auth/account.h"
#include "telemetry/sanitize.h"
#include "../support/maker_env.h"

namespace {

using telemetry::sanitize_json_value;
using telemetry::sanitize_log_text;

TEST(Sanitize, TextRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Authorization: Bearer abc.def_12", "Authorization: Bearer [REDACTED]"},
      {"Bearer abcde rest", "Bearer abcde rest"},
      {"bearer tok.en_x", "Bearer [REDACTED]"},
      {"key sk-abcdefghij done", "key [REDACTED_API_KEY] done"},
      {"task-abcdef1", "ta[REDACTED_API_KEY]"},
      {"refresh vtrft_0123456789", "refresh [REDACTED_REFRESH_TOKEN]"},
      {"admin vtadmk_abcdefgh", "admin [REDACTED_ADMIN_KEY]"},
      {"读了《某某报告》和《另一份", "读了《<DOC>》和《另一份"},
      {"打开 /Users/u/Documents/报告.PDF, 失败", "打开 <LOCAL_PATH.pdf>, 失败"},
      {"/private/var/folders/x/tmp", "<LOCAL_PATH>"},
      {"/Users/u/.profile", "<LOCAL_PATH>"},
      {"/home/ada/thesis/ch1.tex)", "<LOCAL_PATH.tex>)"},
      {"/home/ada/a.", "<LOCAL_PATH.>"},
      {"C:\\Data\\case.old\\notes", "<LOCAL_PATH.notes>"},
      {"see https://x.example/a.html now", "see http<LOCAL_PATH.html> now"},
      {"at /media/usb/x.pdf and /run/media/ada/y.docx", "at <LOCAL_PATH.pdf> and <LOCAL_PATH.docx>"},
      {"/mnt/d/x /root/y /srv/z ~/w /var/tmp/v", "<LOCAL_PATH> <LOCAL_PATH> <LOCAL_PATH> <LOCAL_PATH> <LOCAL_PATH>"},
      // A path holding another place further in is one placeholder, never one inside another.
      {"读取 /tmp/x/home/ada/a.txt 失败", "读取 <LOCAL_PATH.txt> 失败"},
      {"/home/ada/media/usb/b.pdf, /srv/x/tmp/c.md", "<LOCAL_PATH.pdf>, <LOCAL_PATH.md>"},
      {"mail ada.l@uni.edu.cn now", "mail <EMAIL> now"},
      {"not@an address", "not@an address"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.in, 1000), c.want) << c.in;
}

TEST(Sanitize, LengthIsCountedInCharacters) {
  std::string a1000(1000, 'a');
  EXPECT_EQ(sanitize_log_text(a1000, 1000), a1000);
  EXPECT_EQ(sanitize_log_text(a1000 + "b", 1000), a1000 + "…");
  std::string han;
  for (int i = 0; i < 5; ++i) han += "文";
  EXPECT_EQ(sanitize_log_text(han, 3), "文文文…");
}

TEST(Sanitize, ProjectAndDocumentNamesAreStripped) {
  telemetry::SensitiveNames names{.cases = {"Thesis Alpha", "ab"},
                                  .docs = {"ch1-draft.docx", "Survey of X"}};
  EXPECT_EQ(sanitize_log_text("Thesis Alpha: failed on ch1-draft.docx (Survey of X) ab", 1000, &names),
            "<CASE>: failed on <DOC> (<DOC>) ab");
}

// Names of the redaction dictionary went out in every spelling but the entry's own.
TEST(Sanitize, EveryFormOfADictionaryNameIsStripped) {
  telemetry::SensitiveNames names{.people = {"Hans Müller", "Иванов Иван", "张伟", "Γιώργος Παπαδόπουλος",
                                             "Pál Erdős", "Ștefan Lupașcu", "İlker Başbuğ", "Seán O'Brien"},
                                  .entries = {"ACME-77"}};
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Hans Müller called", "<NAME> called"},
      {"Hans Mu\xCC\x88ller called", "<NAME> called"},  // decomposed
      {"HANS MÜLLER, Hans Mueller, Hans Muller", "<NAME>, <NAME>, <NAME>"},
      {"Herr Müller's notes; the Müllers", "Herr <NAME>'s notes; the <NAME>"},
      {"ИВАНОВ И. и Иван", "<NAME> И. и <NAME>"},
      {"张伟说", "<NAME>说"},
      {"ref acme-77 ok", "ref <REDACTED> ok"},
      // Greek capitals (written without their accents), a double acute as an umlaut or spelt
      // out, a cedilla for a comma below.
      {"ΠΑΠΑΔΟΠΟΥΛΟΣ and Παπαδοπουλος", "<NAME> and <NAME>"},
      {"Erdös, Erdoes, ERDOS", "<NAME>, <NAME>, <NAME>"},
      {"Ştefan Lupaşcu; LUPASCU", "<NAME>; <NAME>"},
      // The dotted capital I written as I, another apostrophe: no part of the name is left.
      {"ILKER BAŞBUĞ, Ilker Basbug", "<NAME> <NAME>, <NAME>"},
      {"Sean O\u2019Brien", "<NAME> O\u2019<NAME>"},
      // Letters of another script that look alike: a Cyrillic а and М, a Cyrillic е in a Latin
      // name; a Latin a and o in a Cyrillic one.
      {"Hans M\u00fcller: H\u0430ns \u041c\u00fcller, Hans M\u00fcll\u0435r", "<NAME>: <NAME>, <NAME>"},
      {"\u0418\u0432a\u043do\u0432 \u0418\u0432\u0430\u043d", "<NAME>"},
      // Other words that hold a name's letters stay.
      {"Hansen, Müllerian, Ivanovo", "Hansen, Müllerian, Ivanovo"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.text, 1000, &names), c.want) << c.text;
}

TEST(Sanitize, StretchesOfTheProjectsOwnTextAreStripped) {
  const std::string page = "Die Fabrik in Augsburg schließt im Winter, sagte der Meister.";
  std::vector<std::string> asked;
  telemetry::SensitiveNames names{.holds_text = [&](const std::string& s) {
    asked.push_back(s);
    return page.find(s) != std::string::npos;
  }};
  EXPECT_EQ(
      sanitize_log_text("Render failed: \"Die Fabrik in Augsburg schließt im Winter\" (line 3)",
                        1000, &names),
      "Render failed: \"<TEXT>\" (line 3)");
  EXPECT_EQ(sanitize_log_text("Cannot read properties of undefined", 1000, &names),
            "Cannot read properties of undefined");
  for (const auto& s : asked)
    EXPECT_GE(s.size(), 8u) << "short stretches are never looked up: " << s;
}

TEST(Sanitize, JsonDetails) {
  common::Json detail = {{"access_token", "x"},
                         {"input_tokens", 12},
                         {"Password", {1, 2}},
                         {"nested", {{"api_key", 1}, {"path", "/home/u/a.pdf"}}}};
  auto out = sanitize_json_value(detail);
  EXPECT_EQ(out["access_token"], "[REDACTED]");
  EXPECT_EQ(out["input_tokens"], 12);
  EXPECT_EQ(out["Password"], "[REDACTED]");
  EXPECT_EQ(out["nested"]["api_key"], "[REDACTED]");
  EXPECT_EQ(out["nested"]["path"], "<LOCAL_PATH.pdf>");

  common::Json arr = common::Json::array();
  for (int i = 0; i < 30; ++i) arr.push_back(i);
  EXPECT_EQ(sanitize_json_value(arr).size(), 25u);
  common::Json obj = common::Json::object();
  for (int i = 0; i < 40; ++i) obj["k" + std::to_string(100 + i)] = i;
  auto kept = sanitize_json_value(obj);
  EXPECT_EQ(kept.size(), 30u);
  EXPECT_TRUE(kept.contains("k100"));
  EXPECT_FALSE(kept.contains("k130"));
}

// The session's tokens wherever they stand, the key shapes of other providers, secret values
// after their keys, long encoded runs and the login name.
TEST(Sanitize, SecretsOfEveryShapeAreStripped) {
  testing_support::MakerEnv env;
  auth::PersistedAuthState state;
  state.access_token = "sess.Q1w2E3r4T5y6";
  state.refresh_token = "rt-Zx9Yw8Vu7";
  ASSERT_TRUE(auth::save_persisted_state(state).ok());
  const char* old_user = std::getenv("USER");
  const std::string saved_user = old_user != nullptr ? old_user : "";
  setenv("USER", "adalovelace", 1);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"sync failed for sess.Q1w2E3r4T5y6 (401)", "sync failed for [REDACTED_TOKEN] (401)"},
      {"refresh=rt-Zx9Yw8Vu7&x", "refresh=[REDACTED_TOKEN]&x"},
      {"{\"t\":\"rt-Zx9Yw8Vu7\"}", "{\"t\":\"[REDACTED_TOKEN]\"}"},
      {"key AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW", "key [REDACTED_API_KEY]"},
      {"use ghp_abcdefghijklmnopqrstuvwxyz0123456789 now", "use [REDACTED_API_KEY] now"},
      {"id AKIAIOSFODNN7EXAMPLE in", "id [REDACTED_API_KEY] in"},
      {"mcp pm_mcp_0123456789abcdef01234567 ok", "mcp [REDACTED_TOKEN] ok"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln end", "jwt [REDACTED_TOKEN] end"},
      {"password=hunter2&user=x", "password=[REDACTED]&user=x"},
      {"Token: abc123 next", "Token: [REDACTED] next"},
      {"input_tokens=1234, max_tokens: 99", "input_tokens=1234, max_tokens: 99"},
      {"{\"client_secret\": \"s3cr3t value\"}", "{\"client_secret\": \"[REDACTED]\"}"},
      {"api-key='k1'", "api-key='[REDACTED]'"},
      {"Cookie: sid=abc; theme=dark\nnext", "Cookie: [REDACTED]\nnext"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: [REDACTED]"},
      {"Cookie: sid=abc; theme=dark status=500 path=/v1/chat",
       "Cookie: [REDACTED] status=500 path=/v1/chat"},
      {"Cookie: sid=abc;theme=dark, then retry", "Cookie: [REDACTED], then retry"},
      {"cookie=sid then", "cookie=[REDACTED] then"},
      {"Authorization: Basic dXNlcjpwYXNz sent twice", "Authorization: [REDACTED] sent twice"},
      {"Authorization: Digest user=\"a\", nonce=b1 failed", "Authorization: [REDACTED] failed"},
      {"Authorization: Digest user=a, nonce=b1 failed", "Authorization: [REDACTED] failed"},
      {"digest 0123456789abcdef0123456789ABCDEF done", "digest [REDACTED_HEX] done"},
      {"blob QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVowMTIzNDU2Nzg5YWJj== end", "blob [REDACTED_BASE64] end"},
      {"short 0123456789abcdef stays", "short 0123456789abcdef stays"},
      {"a-very-long-identifier-made-of-words-only-and-hyphens", "a-very-long-identifier-made-of-words-only-and-hyphens"},
      {"user adalovelace could not open", "user <USER> could not open"},
      {"adalovelace2 and xadalovelace stay", "adalovelace2 and xadalovelace stay"},
      {"https://gw.example/v1", "http<LOCAL_PATH.v1>"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa stays", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.in, 1000), c.want) << c.in;
  auto detail = sanitize_json_value({{"note", "with sess.Q1w2E3r4T5y6"}, {"Cookie", "a=b"}, {"passwd", 1}});
  EXPECT_EQ(detail["note"], "with [REDACTED_TOKEN]");
  EXPECT_EQ(detail["Cookie"], "[REDACTED]");
  EXPECT_EQ(detail["passwd"], "[REDACTED]");
  if (old_user != nullptr) setenv("USER", saved_user.c_str(), 1);
  else unsetenv("USER");
}

TEST(Sanitize, TakeAsciiAlnum) {
  EXPECT_EQ(telemetry::take_ascii_alnum("very-long-extension", 10), "verylongex");
}

}  // namespace
