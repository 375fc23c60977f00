// The native speech controller driven by a scripted recognizer and microphone on a manual
// clock: the pause, sentence, rotation and restart rules, the model fallback and the errors.
#include "platform/speech_controller.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace {

using namespace std::chrono_literals;
using platform::CaptureOpenError;
using platform::NativeLiveSpeechController;
using platform::RecognitionResult;

// The scripted parts hold a pointer to World, while World is defined after them; their methods
// therefore follow its definition.
struct World;

// Stands in for a decoding task. It never produces results itself: the test calls the handler
// whenever it wants the controller to hear something.
struct ScriptedTask : platform::RecognitionTask {
  World* world;
  platform::RecognitionHandler handler;
  std::size_t samples = 0;
  bool cancelled = false;
  ScriptedTask(World* w, platform::RecognitionHandler h) : world(w), handler(std::move(h)) {}
  void append_audio(const std::int16_t*, std::size_t count) override;
  void end_audio() override {}
  void cancel() override;
};

// start_task passes the handler on to World, which is how the test gets hold of it.
struct ScriptedRecognizer : platform::SpeechRecognizer {
  World* world;
  bool on_device = true;
  explicit ScriptedRecognizer(World* w) : world(w) {}
  bool supports_on_device_recognition() const override { return on_device; }
  std::unique_ptr<platform::RecognitionTask> start_task(platform::RecognitionHandler h) override;
};

struct ScriptedProvider : platform::RecognizerProvider {
  World* world;
  explicit ScriptedProvider(World* w) : world(w) {}
  std::shared_ptr<platform::SpeechRecognizer> recognizer_for(const std::string& locale) override;
  std::string system_locale() override;
};

// Opens no device. The controller's callbacks are put into World, and the test plays the
// microphone by calling them.
struct ScriptedCapture : platform::AudioCapture {
  World* world;
  explicit ScriptedCapture(World* w) : world(w) {}
  std::optional<CaptureOpenError> open() override;
  std::optional<std::string> start(platform::CaptureBlockFn b, platform::CaptureFailureFn f) override;
  void stop() override;
};

// Everything the scripted parts report, under one lock (the controller's queue and the test
// thread both touch it).
struct World {
  std::mutex mu;
  // The locales for which ScriptedProvider hands out a recognizer; any other gets null.
  std::set<std::string> models{"zh-CN", "en-US"};
  std::string system = "en-US";
  bool on_device = true;
  // When set, open fails with this error; start_error does the same for start.
  std::optional<CaptureOpenError> open_error;
  std::optional<std::string> start_error;
  std::vector<std::string> asked;            // recognizers asked for
  // Handlers stay here after their task is replaced, so a test can still send a late result from
  // an old task.
  std::vector<platform::RecognitionHandler> handlers;  // of every task started, newest last
  int tasks_started = 0;
  std::size_t samples_heard = 0;
  platform::CaptureBlockFn on_block;
  platform::CaptureFailureFn on_failure;
  int captures_stopped = 0;
  // One reported utterance: its text, the byte count passed with it, and the queue's time when it
  // arrived.
  struct Said {
    std::string text;
    std::uint64_t bytes;
    std::chrono::nanoseconds at;
  };
  std::vector<Said> said;
  std::vector<std::string> errors;
};

// The samples are only counted, not kept.
void ScriptedTask::append_audio(const std::int16_t*, std::size_t count) {
  std::lock_guard lock(world->mu);
  world->samples_heard += count;
}
void ScriptedTask::cancel() {
  std::lock_guard lock(world->mu);
  cancelled = true;
}
std::unique_ptr<platform::RecognitionTask> ScriptedRecognizer::start_task(platform::RecognitionHandler h) {
  auto t = std::make_unique<ScriptedTask>(world, std::move(h));
  std::lock_guard lock(world->mu);
  // A copy goes to World while the task keeps its own, so the test's handler does not depend on
  // the task's lifetime.
  world->handlers.push_back(t->handler);
  world->tasks_started++;
  return t;
}
std::shared_ptr<platform::SpeechRecognizer> ScriptedProvider::recognizer_for(const std::string& locale) {
  std::lock_guard lock(world->mu);
  // Noted before the model check, so locales that turn out to have no model are listed too. The
  // fallback test relies on this.
  world->asked.push_back(locale);
  if (!world->models.count(locale)) return nullptr;
  auto r = std::make_shared<ScriptedRecognizer>(world);
  r->on_device = world->on_device;
  return r;
}
std::string ScriptedProvider::system_locale() {
  std::lock_guard lock(world->mu);
  return world->system;
}
std::optional<CaptureOpenError> ScriptedCapture::open() {
  std::lock_guard lock(world->mu);
  return world->open_error;
}
std::optional<std::string> ScriptedCapture::start(platform::CaptureBlockFn b, platform::CaptureFailureFn f) {
  std::lock_guard lock(world->mu);
  // A failed start stores no callbacks.
  if (world->start_error) return world->start_error;
  world->on_block = std::move(b);
  world->on_failure = std::move(f);
  return std::nullopt;
}
void ScriptedCapture::stop() {
  std::lock_guard lock(world->mu);
  world->captures_stopped++;
  world->on_block = nullptr;
}

// The controller runs on a manual clock, and the helpers below follow each event with
// advance(0ms), so its effects are in place when they return. world is declared before c and
// therefore outlives it.
struct Controller : ::testing::Test {
  World world;
  std::shared_ptr<NativeLiveSpeechController> c;

  void SetUp() override {
    NativeLiveSpeechController::Options o;
    o.label = "test.live_speech";
    o.clock = platform::SerialQueue::ClockKind::manual;
    o.provider = std::make_shared<ScriptedProvider>(&world);
    // The controller gets a function that makes a capture, not a capture itself.
    o.capture = [this] { return std::make_unique<ScriptedCapture>(&world); };
    c = NativeLiveSpeechController::create(std::move(o));
  }
  // stop may still deliver text through callbacks that use this fixture, so it has to come before
  // the members are destroyed.
  void TearDown() override {
    c->stop();
    c.reset();
  }

  void start(const std::string& locale = "zh-CN", bool on_device = false) {
    c->start(locale, on_device,
             [this](const std::string& text, std::uint64_t bytes) {
               // The time is read before world.mu is taken, so the queue is not called with that
               // lock held.
               auto at = c->queue().now();
               std::lock_guard lock(world.mu);
               world.said.push_back({text, bytes, at});
             },
             [this](const std::string& code) {
               std::lock_guard lock(world.mu);
               world.errors.push_back(code);
             });
    // Runs the launch that start has queued; on a manual clock it would otherwise stay waiting.
    c->queue().advance(0ms);
  }
  void advance(std::chrono::nanoseconds d) { c->queue().advance(d); }
  // back counts from the newest task: 0 is the current one, 1 the one before. An index with no
  // task makes at() throw. The handler is returned as a copy and called after the lock is
  // released, because the scripted parts lock the same non-recursive mutex when the controller
  // calls them.
  platform::RecognitionHandler handler(int back = 0) {
    std::lock_guard lock(world.mu);
    return world.handlers.at(world.handlers.size() - 1 - back);
  }
  void partial(const std::string& text, int back = 0) {
    handler(back)(RecognitionResult{text, false}, std::nullopt);
    advance(0ms);
  }
  void final_result(const std::string& text) {
    handler()(RecognitionResult{text, true}, std::nullopt);
    advance(0ms);
  }
  void error(int back = 0) {
    handler(back)(std::nullopt, std::string("decoder failed"));
    advance(0ms);
  }
  std::vector<std::string> said() {
    std::lock_guard lock(world.mu);
    std::vector<std::string> out;
    for (const auto& s : world.said) out.push_back(s.text);
    return out;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(world.mu);
    return world.errors;
  }
  int tasks_started() {
    std::lock_guard lock(world.mu);
    return world.tasks_started;
  }
};

using Words = std::vector<std::string>;

// The pause is 1250 ms and starts again with each partial. The second one arrives at 1000, which
// moves the report from 1250 to 2250; at 2249 there is still nothing.
TEST_F(Controller, a_short_stretch_is_reported_a_pause_after_the_last_partial) {
  start();
  partial("你好");
  advance(1000ms);
  partial("你好同学");  // moves the flush
  advance(1249ms);
  EXPECT_EQ(said(), Words{});
  advance(1ms);
  EXPECT_EQ(said(), Words{"你好同学"});
  EXPECT_EQ(world.said[0].at, 2250ms);
}

// Two things are needed for an immediate report: at least 22 characters not yet reported, and a
// sentence end as the last of them. With 21 characters the text waits for the pause, as the next
// test shows.
TEST_F(Controller, a_long_stretch_that_ends_a_sentence_is_reported_at_once) {
  start();
  const std::string s21 = "一二三四五六七八九十一二三四五六七八九十一";  // 21 characters
  partial(s21 + "。");  // 22
  EXPECT_EQ(said(), Words{s21 + "。"});
  // A partial carries the task's whole transcript, so the controller reports only what follows the
  // part already reported, here s21 and x.
  partial(s21 + "。" + s21 + "x");  // 22 more, no sentence end
  EXPECT_EQ(said().size(), 1u);
  advance(1250ms);
  EXPECT_EQ(said().back(), s21 + "x");
  for (const char* end : {".", "！", "!", "？", "?", "；", ";"}) {
    // Starting a new task forgets the reported part; without it the next transcript would be
    // compared with the one from the round before.
    final_result("");  // a new task, an empty transcript
    partial(s21 + end);
    EXPECT_EQ(said().back(), s21 + end) << end;
  }
}

// The length is counted in characters as a reader sees them. Counting code points would make the
// first text 41 long and report it at once.
TEST_F(Controller, characters_are_grapheme_clusters) {
  start();
  std::string accented;  // "é" as e + combining acute: two code points, one character
  for (int i = 0; i < 20; ++i) accented += "e\u0301";
  partial(accented + "。");  // 21 characters, 41 code points: waits for the pause
  EXPECT_EQ(said(), Words{});
  advance(1250ms);
  EXPECT_EQ(said(), Words{accented + "。"});
  final_result("");
  // 20 accented letters, one emoji sequence and the full stop make 22, just enough to be reported
  // without a pause.
  partial(accented + "\U0001F469\u200D\U0001F4BB。");  // + one emoji sequence = 22
  EXPECT_EQ(said().size(), 2u);
}

// The final transcript takes the place of the waiting partial, so the words are reported once. The
// next task counts from an empty transcript, and "next" comes through whole.
TEST_F(Controller, a_final_result_is_reported_at_once_and_a_new_task_starts_empty) {
  start();
  partial("first words");
  final_result("first words here");
  EXPECT_EQ(said(), Words{"first words here"});
  EXPECT_EQ(tasks_started(), 2);
  partial("next");
  advance(1250ms);
  EXPECT_EQ(said(), (Words{"first words here", "next"}));
}

// Partials come every 1000 ms, always before the 1250 ms pause is over, so only the cut after 48 s
// can report anything.
TEST_F(Controller, a_lecture_that_never_pauses_is_cut_every_48_seconds) {
  start();
  std::string text;
  for (int s = 1; s <= 50; ++s) {
    text += "字";
    advance(1000ms);
    // The last partial comes at 47 s. Its pause would end at 48.25 s, so the cut at 48 s gets
    // there first.
    if (s < 48) partial(text);
    if (s == 47) {
      EXPECT_EQ(said(), Words{});
    }
  }
  ASSERT_EQ(said().size(), 1u);
  EXPECT_EQ(world.said[0].at, 48s);
  // 47 characters of 3 bytes each in UTF-8, 141 bytes in all.
  EXPECT_EQ(world.said[0].text, text.substr(0, 47 * 3));
  EXPECT_EQ(tasks_started(), 2);
}

// A decoder error is not passed on to the caller: the text heard so far is reported and a new task
// starts 350 ms later.
TEST_F(Controller, a_recognition_error_flushes_and_restarts_after_350_ms_without_reporting) {
  start();
  partial("heard so far");
  error();
  EXPECT_EQ(said(), Words{"heard so far"});
  advance(349ms);
  EXPECT_EQ(tasks_started(), 1);
  advance(1ms);
  EXPECT_EQ(tasks_started(), 2);
  EXPECT_EQ(errors(), Words{});
}

TEST_F(Controller, a_revised_transcript_reports_only_what_grows_past_the_reported_part) {
  start();
  partial("abcdef");
  advance(1250ms);
  // The revision is shorter than the six characters already reported, so nothing is new and
  // nothing can be taken back. Once the transcript grows to eight, only "gh" is left to report.
  partial("abc");
  advance(5000ms);
  EXPECT_EQ(said(), Words{"abcdef"});
  partial("abcdefgh");
  advance(1250ms);
  EXPECT_EQ(said(), (Words{"abcdef", "gh"}));
}

TEST_F(Controller, stop_delivers_unreported_text_and_a_restart_drops_it) {
  start();
  partial("unsaid words");
  c->stop();
  // No advance comes before this check, so stop has to deliver the text before it returns.
  EXPECT_EQ(said(), Words{"unsaid words"});
  start();
  partial("dropped words");
  // Starting over a running session discards its waiting text, and even 5 s later nothing of it
  // turns up.
  start();
  advance(5000ms);
  EXPECT_EQ(said(), Words{"unsaid words"});
}

TEST_F(Controller, results_of_a_replaced_task_are_ignored) {
  start();
  final_result("one");
  // The first task was replaced when its final result came in, so this partial and the error after
  // it must have no effect.
  partial("zzz", /*back=*/1);
  error(/*back=*/1);
  // Long enough for both the 1250 ms pause and the 350 ms restart, so a late result that was
  // heeded would show up as an extra text or a third task.
  advance(2000ms);
  EXPECT_EQ(said(), Words{"one"});
  EXPECT_EQ(tasks_started(), 2);
}

TEST_F(Controller, scrubbed_bytes_travel_with_the_next_utterance) {
  start();
  platform::CaptureBlockFn feed;
  {
    std::lock_guard lock(world.mu);
    // Copied under the lock and called outside it, since append_audio takes world.mu as well.
    feed = world.on_block;
  }
  ASSERT_TRUE(feed);
  // The second argument is the byte count credited to the block: 4096 samples of 2 bytes are 8192.
  // Two blocks add up to the 16384 checked below.
  feed(platform::SampleBlock(std::vector<std::int16_t>(4096, 7)), 8192);
  feed(platform::SampleBlock(std::vector<std::int16_t>(4096, 7)), 8192);
  advance(0ms);
  partial("hi");
  advance(1250ms);
  ASSERT_EQ(world.said.size(), 1u);
  EXPECT_EQ(world.said[0].bytes, 16384u);
  EXPECT_EQ(world.samples_heard, 8192u);
  // A stretch of only white space reports nothing and its bytes are dropped.
  feed(platform::SampleBlock(std::vector<std::int16_t>(10, 1)), 20);
  advance(0ms);
  // The new part is only blanks. When its pause ends the 20 bytes are used up with it, so "there"
  // is later reported with 0 bytes and not 20.
  partial("hi   ");
  advance(1250ms);
  partial("hi   there");
  advance(1250ms);
  EXPECT_EQ(world.said.back().text, "there");
  EXPECT_EQ(world.said.back().bytes, 0u);
}

// Text still waiting for its pause must not be lost when the microphone fails, so it is reported
// before the error.
TEST_F(Controller, the_microphone_failing_reports_what_was_heard_then_the_error) {
  start();
  partial("last bit");
  platform::CaptureFailureFn fail;
  {
    std::lock_guard lock(world.mu);
    fail = world.on_failure;
  }
  // The failure callback only queues the work; the controller acts on it in the advance that
  // follows.
  fail("Connection terminated");
  advance(0ms);
  EXPECT_EQ(said(), Words{"last bit"});
  EXPECT_EQ(errors(), Words{"AUDIO_ENGINE_START_FAILED: Connection terminated"});
  // The controller stops the failed capture itself; the stop in TearDown has not happened yet.
  EXPECT_EQ(world.captures_stopped, 1);
}

// Each case sets up World, launches once and compares the locales tried, in order, and the error
// codes. An empty want_errors means the launch succeeded.
TEST_F(Controller, launch_failures_and_the_model_fallback) {
  struct Case {
    std::string locale;
    std::string system;
    std::set<std::string> models;
    // What the caller demands of start. The field after it is what the scripted recognizer says it
    // can do; only a demand that is not met gives an error.
    bool on_device_required;
    bool on_device_supported;
    std::optional<CaptureOpenError> open_error;
    std::optional<std::string> start_error;
    std::vector<std::string> want_asked;
    std::vector<std::string> want_errors;
  };
  using K = CaptureOpenError::Kind;
  // The locale asked for is tried first, then the system's if it is the same language, then that
  // language's default: en-GB, en-IE, en-US. The search ends at the first model found, and with
  // both locales empty it goes straight to zh-CN.
  const Case cases[] = {
      // Another language's model is never used: the English model is not tried for Chinese.
      {"zh-CN", "en-US", {"en-US"}, false, true, {}, {}, {"zh-CN"}, {"SPEECH_RECOGNIZER_UNAVAILABLE"}},
      {"ja-JP", "en-US", {"en-US", "zh-CN"}, false, true, {}, {}, {"ja-JP"}, {"SPEECH_RECOGNIZER_UNAVAILABLE"}},
      {"en-GB", "en-IE", {"en-US"}, false, true, {}, {}, {"en-GB", "en-IE", "en-US"}, {}},
      {"", "", {"zh-CN"}, false, true, {}, {}, {"zh-CN"}, {}},
      {"zh-TW", "zh-CN", {"zh-CN"}, false, true, {}, {}, {"zh-TW", "zh-CN"}, {}},
      {"en-US", "", {"en-US"}, true, false, {}, {}, {"en-US"}, {"ON_DEVICE_SPEECH_UNAVAILABLE"}},
      {"en-US", "", {"en-US"}, false, true, CaptureOpenError{K::device_unavailable, "Connection refused"}, {},
       {"en-US"}, {"AUDIO_INPUT_DEVICE_UNAVAILABLE"}},
      {"en-US", "", {"en-US"}, false, true, CaptureOpenError{K::access_denied, "Access denied"}, {}, {"en-US"},
       {"MIC_PERMISSION_DENIED"}},
      {"en-US", "", {"en-US"}, false, true, CaptureOpenError{K::failed, "Invalid argument"}, {}, {"en-US"},
       {"AUDIO_ENGINE_START_FAILED: Invalid argument"}},
      {"en-US", "", {"en-US"}, false, true, {}, std::string("no thread"), {"en-US"},
       {"AUDIO_ENGINE_START_FAILED: no thread"}},
  };
  for (const auto& k : cases) {
    {
      // World must be complete before start, because the launch reads all of it. Assigning empty
      // optionals also clears the errors of the case before.
      std::lock_guard lock(world.mu);
      world.models = k.models;
      world.system = k.system;
      world.on_device = k.on_device_supported;
      world.open_error = k.open_error;
      world.start_error = k.start_error;
      world.asked.clear();
      world.errors.clear();
    }
    start(k.locale, k.on_device_required);
    EXPECT_EQ(world.asked, k.want_asked) << k.locale;
    EXPECT_EQ(errors(), k.want_errors) << k.locale;
    // Ends the session so that the next case launches from a stopped controller.
    c->stop();
  }
}

// A system locale in another language is left out, so zh-CN with en-US gives zh-CN alone. A locale
// already in the chain is not repeated: en-US is also the English default but appears once.
TEST(RecognizerFallback, chain_keeps_to_the_language_asked_for) {
  EXPECT_EQ(platform::recognizer_fallback_chain("zh-CN", "en-US"), (std::vector<std::string>{"zh-CN"}));
  EXPECT_EQ(platform::recognizer_fallback_chain("en-US", "en-GB"),
            (std::vector<std::string>{"en-US", "en-GB"}));
  EXPECT_EQ(platform::recognizer_fallback_chain("zh-HK", "zh-TW"),
            (std::vector<std::string>{"zh-HK", "zh-TW", "zh-CN"}));
  // Only the part before the region is the language; region and encoding are cut off.
  EXPECT_EQ(platform::locale_language("en_US.UTF-8"), "en");
}

}  // namespace
