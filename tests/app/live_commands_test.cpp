// The live companion through the dispatcher: session commands, a PCM frame transcribed by a
// loopback speech service and matched by the real sidecar, confidentiality refusals, the
// companion's sidecar commands, the native start, and no audio left on disk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "live_audio/asr_endpoint.h"
#include "live_audio/native_bridge.h"
#include "../support/expect_kind.h"
#include "support/fake_app.h"
#include "../live_audio/speech_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::SpeechServer;
using testing_support::TempDir;

// Serves as the stored text of page 2, as the sentence the speech service is told to return and as
// the expected transcription. It is pasted into an SQL literal in SetUp, so it must not contain a
// single quote.
const char* kPage2 = "Eigenvalues describe how a linear map stretches space along its eigenvectors.";

// Collects bytes in acc and writes a character for every six bits. The single byte "M" (77) gives
// 77 >> 2 = 19, "T", and leaves two bits; these are shifted up by four to 16, "Q", and padding
// makes "TQ==". Empty input gives an empty string.
std::string base64(const std::string& bytes) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // acc is never cleared. Old bits move up and fall off the unsigned value, and the mask with 63
    // hides those still there; only the lowest `bits` bits, at most 12, are waiting to be written.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += chars[(acc >> bits) & 63];
    }
  }
  // Two or four bits can be left over. They are moved to the top of a six-bit group and filled
  // with zeros, as base64 requires.
  if (bits > 0) out += chars[(acc << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// A frame no file could hold by chance.
std::string random_frame(std::size_t n) {
  // The seed is fixed and mt19937 is fully specified, so the same length gives the same bytes on
  // every run, and a failure can be repeated.
  std::mt19937 rng(20240611);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Files under `root` that contain `needle`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A root that does not exist holds nothing, so it gives an empty list rather than an error.
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Files are read whole into memory below, so those over 256 MiB are passed over. file_size
    // reports the largest possible value on an error, so a file that vanishes in between is passed
    // over too.
    if (!it->is_regular_file(ec) || it->file_size(ec) > (256u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

// The speech server is shared by the whole suite, while the vault, database and app are new for
// each test. Whatever a test leaves in the server therefore has to be reset in SetUp.
struct Live : ::testing::Test {
  static SpeechServer* server;
  static void SetUpTestSuite() { server = new SpeechServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  TempDir vault_dir;
  FakeApp app{vault_dir.path()};
  // vault_dir must be declared above app and vault, since both are initialized from its path.
  fs::path vault = vault_dir.path();

  void SetUp() override {
    fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / "core", vault / "core", fs::copy_options::recursive);
    ASSERT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault).ok());
    // Two projects that differ in level: case_open may use outside services, case_secret is
    // local_only. Only case_open has a document, with two unrelated pages, so a match has to pick
    // the right page and not just the only one. The raw string is broken off once to insert
    // kPage2.
    exec(std::string(R"SQL(
      INSERT INTO cases (id, name, security_level) VALUES ('case_open', '开放课题', 'saas'),
                                                         ('case_secret', '绝密课题', 'local_only');
      INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_la', 'case_open', 'Linear Algebra');
      INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_open', 'doc_la', 1),
                                                                   ('p2', 'case_open', 'doc_la', 2);
      INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
        ('b1', 'case_open', 'doc_la', 'p1', 0, 'Vector spaces are sets closed under addition and scaling.'),
        ('b2', 'case_open', 'doc_la', 'p2', 0, ')SQL") + kPage2 + R"SQL(');
    )SQL");
    // Gives the shared server a known cue and, on the next line, throws away requests recorded by
    // earlier tests, so that request counts start from zero.
    server->cue_text("hello");
    (void)server->take_requests();
  }
  // ASSERT returns only from this helper, not from the test that called it.
  void exec(const std::string& sql) {
    auto c = db::open_conn(app.app_state().get_db_path());
    ASSERT_TRUE(c.ok()) << c.error();
    auto st = c->exec(sql);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  Answer call(const std::string& name, common::Json args = common::Json::object()) {
    return testing_support::call(app, name, std::move(args), std::chrono::seconds(60));
  }
  // For calls that must succeed. A failure is recorded with the command name and gives a null
  // Json, so an error text is never parsed as an answer.
  common::Json ok(const std::string& name, common::Json args = common::Json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? common::Json::parse(a.text) : common::Json();
  }
  // The sound is described as 16-bit mono at 16000 samples a second, so 32000 bytes make one
  // second. Only the project, the bytes and the address vary between tests.
  common::Json frame_args(const std::string& case_id, const std::string& pcm, const std::string& url) {
    return {{"caseId", case_id}, {"pcm16Base64", base64(pcm)}, {"sampleRate", 16000}, {"channels", 1},
            {"asrEndpointUrl", url}, {"asrApiKey", nullptr}, {"asrModel", "whisper-1"}, {"language", "en"}};
  }
};
SpeechServer* Live::server = nullptr;

TEST_F(Live, session_commands_answer_the_status) {
  // Comparing the complete dump fixes every field of the idle status, so a field added or renamed
  // shows up here.
  common::Json s = ok("get_live_audio_status");
  EXPECT_EQ(s.dump(), R"({"active":false,"buffered_frames":0,"case_id":"","processed_frames":0,"session_id":"",)"
                      R"("zero_disk_files_written":true,"zeroized_bytes":0,"zeroized_frames":0})");
  Answer raw = call("start_live_audio_session", {{"caseId", "case_open"}});
  ASSERT_TRUE(raw.ok) << raw.text;
  // rfind with position 0 only looks at the start, so this is a prefix test; the rest of the
  // session id differs each time.
  EXPECT_EQ(raw.text.rfind(R"({"active":true,"session_id":"live_)", 0), 0u) << raw.text;  // keys in order
  common::Json started = common::Json::parse(raw.text);
  // A start without caseId is refused and must leave the running session alone: the stop below
  // still answers with the first session's id.
  EXPECT_FALSE(call("start_live_audio_session", common::Json::object()).ok);
  common::Json stopped = ok("stop_live_audio_session");
  EXPECT_EQ(stopped["active"], false);
  EXPECT_EQ(stopped["session_id"], started["session_id"]);
  EXPECT_EQ(stopped["buffered_frames"], 0);
}

TEST_F(Live, a_spoken_sentence_finds_its_page_and_leaves_no_audio_on_disk) {
  // TMPDIR points into the test's own tree while the frame is handled, so temporary files that
  // follow it land where the search below looks.
  const fs::path tmp = vault / "tmpdir";
  fs::create_directories(tmp);
  const char* old_tmp = getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old_tmp
  // only tells whether the variable was set at all.
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);

  ok("start_live_audio_session", {{"caseId", "case_open"}});
  // The service returns the sentence with spaces around it; the answer must hold it trimmed. The
  // address passed below ends in a slash, which must work as well as the form without one used in
  // the other tests.
  server->cue_text(std::string("  ") + kPage2 + " ");
  const std::string pcm = random_frame(32000);
  common::Json r = ok("transcribe_and_match_live_audio_frame",
                      frame_args("case_open", pcm, server->base() + "/inference/"));
  EXPECT_EQ(r["text"], kPage2);
  EXPECT_EQ(r["primary_anchor"]["doc_id"], "doc_la");
  EXPECT_EQ(r["primary_anchor"]["seq_page_num"], 2);
  EXPECT_EQ(r["primary_anchor"]["display_badge"], "《Linear Algebra》 p.2");
  EXPECT_EQ(r["audio_status"]["processed_frames"], 1);
  EXPECT_EQ(r["audio_status"]["zeroized_frames"], 1);
  // Counts the decoded sound, not the text it came in: 32000 bytes would be 42668 characters of
  // base64.
  EXPECT_EQ(r["audio_status"]["zeroized_bytes"], 32000);
  EXPECT_EQ(r["audio_status"]["buffered_frames"], 0);
  auto seen = server->take_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].body.find(pcm), std::string::npos);  // the service got the frame itself

  common::Json paused = ok("stop_live_audio_session");
  EXPECT_EQ(paused["active"], false);
  EXPECT_EQ(paused["buffered_frames"], 0);
  // Stopping the session keeps the counters, so the wiped frame can still be seen afterwards.
  EXPECT_EQ(paused["zeroized_frames"], 1);

  for (const fs::path& root : {vault, fs::path(getenv("HOME")), tmp}) {
    // A short piece from the middle is searched for, so the sound is also found behind a file
    // header or in a file holding only part of the frame.
    EXPECT_EQ(files_holding(root, pcm.substr(1000, 64)), std::vector<fs::path>{}) << root;
    // Looks for the frame in its base64 form. Offset 3000 and length 48 are both multiples of
    // three, so the piece encodes to the same 64 characters that stand at position 4000 of the
    // whole encoding. Another offset could shift the groups and never match.
    EXPECT_EQ(files_holding(root, base64(pcm.substr(3000, 48))), std::vector<fs::path>{}) << root;
  }
  // The environment belongs to the process, so TMPDIR is put back for later tests, or removed if
  // it was not set before.
  if (old_tmp) setenv("TMPDIR", saved_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(Live, a_blank_transcription_answers_no_anchor_without_asking_the_sidecar) {
  server->cue_text("   ");
  // An unknown project counts as "saas"; the sidecar would refuse it, so it was not called.
  common::Json r = ok("transcribe_and_match_live_audio_frame",
                      frame_args("case_unknown", random_frame(100), server->base() + "/inference"));
  EXPECT_EQ(r["text"], "");
  EXPECT_TRUE(r["primary_anchor"].is_null());
  EXPECT_EQ(r["matches"], common::Json::array());
  // The frame is wiped and counted even though no words came out of it.
  EXPECT_EQ(r["audio_status"]["zeroized_frames"], 1);
}

TEST_F(Live, a_local_only_project_sends_nothing_past_the_machine) {
  const std::string port = std::to_string(server->port());
  // In the second address everything before the @ is user information, so the real host is the
  // remote one although the text begins with the loopback address. The third does point to this
  // machine, but an address with a user name is refused for such a project as well.
  for (const std::string& url : {std::string("https://speech.example.org/v1"),
                                "http://127.0.0.1:" + port + "@speech.example.org/inference",
                                "http://me@127.0.0.1:" + port + "/inference"}) {
    Answer a = call("transcribe_and_match_live_audio_frame", frame_args("case_secret", random_frame(100), url));
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.kind, "live_audio.level_refused") << url;
    EXPECT_EQ(a.fields, (common::ErrorFields{{"level", "local_only"}})) << url;
  }
  // The server would have recorded a call made through the third address. The zero counters below
  // show that the refusal comes before the frame is taken in.
  EXPECT_TRUE(server->take_requests().empty());
  common::Json s = ok("get_live_audio_status");
  EXPECT_EQ(s["processed_frames"], 0);
  EXPECT_EQ(s["zeroized_frames"], 0);
  // The machine itself is fine.
  server->cue_text("   ");
  // The same project with a plain loopback address goes through, so it is the address that was
  // refused and not the project.
  EXPECT_TRUE(call("transcribe_and_match_live_audio_frame",
                   frame_args("case_secret", random_frame(100), server->base() + "/inference"))
                  .ok);
}

TEST_F(Live, typed_notes_explanations_and_the_wrap_up) {
  // The typed words are a fragment of page 2, so the match has to lead there without any sound or
  // session.
  common::Json m = ok("match_live_companion_utterance",
                      {{"caseId", "case_open"}, {"utteranceText", "how a linear map stretches space"}});
  EXPECT_EQ(m["primary_anchor"]["seq_page_num"], 2);
  EXPECT_LE(m["matches"].size(), 3u);

  // With useLlm false the explanation is built from the stored page, so it must quote the opening
  // words of page 2.
  common::Json e = ok("generate_live_feynman_quick_explain",
                      {{"caseId", "case_open"}, {"docId", "doc_la"}, {"pageNo", 2}, {"useLlm", false}});
  EXPECT_EQ(e["doc_id"], "doc_la");
  EXPECT_EQ(e["seq_page_num"], 2);
  EXPECT_NE(e["quick_explain"].get<std::string>().find("Eigenvalues describe"), std::string::npos);

  // One segment on one page, flagged as a blind spot and carrying the anchor found above. The
  // wrap-up is expected to turn it into one flashcard and a trajectory of one page.
  common::Json seg = {{"id", "lseg_1"}, {"ts_label", "09:00:01"}, {"text", "why do eigenvalues stretch"},
                      {"doc_id", "doc_la"}, {"doc_title", "Linear Algebra"}, {"seq_page_num", 2},
                      {"printed_page_label", ""}, {"display_badge", "《Linear Algebra》 p.2"},
                      {"anchor", m["primary_anchor"]}, {"flagged_blindspot", true}};
  common::Json f = ok("finalize_live_companion_session", {{"caseId", "case_open"}, {"segments", {seg}}});
  EXPECT_EQ(f["created_flashcard_count"], 1);
  EXPECT_EQ(f["page_trajectory"].size(), 1u);
  EXPECT_EQ(f["action_items"].size(), 3u);
  auto c = db::open_conn(app.app_state().get_db_path());
  ASSERT_TRUE(c.ok());
  // Checks that the card was really stored, not just counted in the answer. The deck name is the
  // Chinese one, as the screen language has not been changed yet.
  auto q = c->prepare("SELECT COUNT(*) FROM academic_flashcards WHERE case_id = 'case_open' AND deck_name = ?1");
  ASSERT_TRUE(q.ok()) << q.error();
  q->bind(1, "课堂伴学疑难卡组");
  auto row = q->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(q->column_int64(0), 1);
  EXPECT_TRUE(fs::exists(vault / "out/academic_notes/case_open/reading_notes.md"));

  // On an English screen the explanation, the digest and the deck are worded in English.
  ok("update_settings", {{"payload", {{"ui_lang", "en"}}}});
  // The same request as before the switch, on the same running app: the new language has to apply
  // to the next call.
  common::Json en = ok("generate_live_feynman_quick_explain",
                       {{"caseId", "case_open"}, {"docId", "doc_la"}, {"pageNo", 2}, {"useLlm", false}});
  EXPECT_NE(en["quick_explain"].get<std::string>().find("This page begins with:"), std::string::npos)
      << en["quick_explain"];
  common::Json fen = ok("finalize_live_companion_session", {{"caseId", "case_open"}, {"segments", {seg}}});
  EXPECT_EQ(fen["deck_name"], "Lecture difficult points");
  EXPECT_EQ(fen["digest_markdown"].get<std::string>().rfind("## Lecture companion digest · ", 0), 0u)
      << fen["digest_markdown"];
  ok("update_settings", {{"payload", {{"ui_lang", "zh"}}}});

  Answer missing = call("finalize_live_companion_session", {{"caseId", "case_open"}});
  EXPECT_FALSE(missing.ok);
  Answer unknown =
      call("match_live_companion_utterance", {{"caseId", "case_nope"}, {"utteranceText", "x y z"}});
  // The detail field holds only the cause, while the text below puts the command's own sentence in
  // front of it.
  EXPECT_KIND(unknown, "live_audio.match_failed", {{"detail", "研究课题不存在: case_nope"}});
  EXPECT_EQ(unknown.text, "匹配课堂教材页码失败: 研究课题不存在: case_nope");
}

// The scripted bridge of the native start.
std::vector<std::string>* g_starts = nullptr;
// What the scripted start returns: the test uses 0 for a start that works and 7 for one that
// fails.
std::int32_t g_start_result = 0;
// The bridge takes plain function pointers, which cannot capture anything, so the calls are noted
// through globals. g_starts must point to a live vector before a start. The two callbacks are
// ignored, so no speech ever arrives.
std::int32_t scripted_start(const char* locale, bool on_device, void (*)(const char*, std::uint64_t),
                            void (*)(const char*)) {
  g_starts->push_back(std::string(locale) + (on_device ? " on-device" : " network"));
  return g_start_result;
}
void scripted_stop() {}

TEST_F(Live, native_start_takes_locale_and_level_from_the_project) {
  std::vector<std::string> starts;
  g_starts = &starts;
  g_start_result = 0;
  // This replaces the bridge functions outside the app object, so they have to be put back at the
  // end of the test.
  live_audio::native_speech_bridge::set_bridge_functions({&scripted_start, &scripted_stop});
  common::Json s = ok("start_native_live_speech", {{"caseId", "case_secret"}, {"language", "en"}});
  EXPECT_EQ(s["active"], true);
  EXPECT_EQ(s["case_id"], "case_secret");
  // A project that does not exist starts nothing.
  Answer unknown =
      call("start_native_live_speech", {{"caseId", "case_unknown"}, {"language", nullptr}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "研究课题不存在: case_unknown");
  // From here the bridge reports failure. The number must come back in the error as the text "7".
  g_start_result = 7;
  Answer failed = call("start_native_live_speech", {{"caseId", "case_open"}, {"language", "ja"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.kind, "live_audio.start_failed");
  EXPECT_EQ(failed.fields, (common::ErrorFields{{"code", "7"}}));
  // Two entries for three calls: the unknown project never reached the bridge, while the failed
  // start did. The local_only project asks for recognition on the device and the open one may use
  // the network; "en" and "ja" become full locales.
  EXPECT_EQ(starts, (std::vector<std::string>{"en-US on-device", "ja-JP network"}));
  ok("stop_live_audio_session");
  // The default functions return before g_starts is cleared and the local vector goes away, so no
  // later start can write through a dead pointer.
  live_audio::native_speech_bridge::set_bridge_functions(live_audio::native_speech_bridge::default_bridge_functions());
  g_starts = nullptr;
}

}  // namespace
