// PocketSphinx behind the recognizer interface: model folders, the system locale, and the
// decoding of a recorded sentence block by block into partial and final results.
#include "platform/pocketsphinx_recognizer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/graphemes.h"
#include "../support/temp_dir.h"

namespace {

// The tests that use these two paths need the PocketSphinx model and test data installed there.
const char* kModels = "/usr/share/pocketsphinx/model";
const char* kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw";

// Copies the file's bytes into 16-bit samples in the machine's own byte order. An odd last byte is
// dropped: 5 bytes give 2 samples. A file that can't be opened gives an empty vector, which the
// size check in the decoding test catches.
std::vector<std::int16_t> read_raw(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

TEST(PocketSphinx, a_locale_folder_needs_all_three_model_parts) {
  TempDir d;
  auto dir = d.path() / "zh-cn";
  // The parts are added one at a time: this acoustic model folder, then the language model, then
  // the dictionary. Only with the third does the lookup succeed. Names on disk are lower case
  // although zh-CN is asked for.
  std::filesystem::create_directories(dir / "zh-cn");
  EXPECT_FALSE(platform::find_speech_model(d.path(), "zh-CN"));
  d.write("zh-cn/zh-cn.lm.bin", "x");
  EXPECT_FALSE(platform::find_speech_model(d.path(), "zh-CN"));
  d.write("zh-cn/cmudict-zh-cn.dict", "x");
  auto m = platform::find_speech_model(d.path(), "zh-CN");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->acoustic_model, dir / "zh-cn");
  // The locale becomes part of a path, so names with "..", a slash or a blank are refused, and so
  // is an empty one.
  for (const char* bad : {"../zh-cn", "zh-cn/..", "", "zh cn"}) EXPECT_FALSE(platform::find_speech_model(d.path(), bad)) << bad;
  EXPECT_TRUE(platform::find_speech_model(kModels, "en-US"));
}

TEST(PocketSphinx, system_locale_from_the_environment) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* want;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty variable is passed over like
  // an unset one. The encoding and modifier are cut off and "_" becomes "-": en_GB.UTF-8@euro
  // gives en-GB. C and POSIX name no language and give "".
  const Case cases[] = {{"zh_CN.UTF-8", "en_US.UTF-8", "ja_JP", "zh-CN"},
                        {"", "en_GB.UTF-8@euro", "ja_JP", "en-GB"},
                        {nullptr, nullptr, "ja_JP.eucJP", "ja-JP"},
                        {nullptr, nullptr, "C.UTF-8", ""},
                        {nullptr, nullptr, "POSIX", ""},
                        {nullptr, nullptr, nullptr, ""}};
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The values are copied because setenv may invalidate what getenv returned. had tells an unset
  // variable from an empty one, so the environment is restored exactly.
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = getenv(names[i]);
    had[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  for (const auto& c : cases) {
    const char* vals[] = {c.all, c.messages, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (vals[i]) setenv(names[i], vals[i], 1);
      else unsetenv(names[i]);
    }
    EXPECT_EQ(platform::system_speech_locale(), c.want);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}

TEST(PocketSphinx, decodes_a_recorded_sentence_into_partials_and_a_final_result) {
  platform::PocketSphinxProvider provider(kModels);
  // This holds only while the model folder has no zh-cn model in it.
  EXPECT_FALSE(provider.recognizer_for("zh-CN"));
  auto recognizer = provider.recognizer_for("en-US");
  ASSERT_TRUE(recognizer);
  EXPECT_TRUE(recognizer->supports_on_device_recognition());

  std::mutex mu;
  std::vector<platform::RecognitionResult> results;
  std::vector<std::string> errors;
  auto task = recognizer->start_task([&](auto result, auto error) {
    std::lock_guard lock(mu);
    if (result) results.push_back(*result);
    if (error) errors.push_back(*error);
  });
  std::vector<std::int16_t> speech = read_raw(kSpeech);
  // The recording must be longer than 16000 samples, which at this rate is one second.
  ASSERT_GT(speech.size(), 16000u);
  speech.resize(speech.size() + 16000, 0);  // a second of silence ends the speech
  // Feeds blocks of 4096 samples; std::min shortens the last one so it does not read past the end.
  // Nothing waits afterwards, so the results are expected to be in by the time append_audio
  // returns.
  for (std::size_t at = 0; at < speech.size(); at += 4096)
    task->append_audio(speech.data() + at, std::min<std::size_t>(4096, speech.size() - at));
  ASSERT_TRUE(errors.empty());
  ASSERT_FALSE(results.empty());
  EXPECT_TRUE(results.back().is_final);
  EXPECT_EQ(results.back().transcript, "go forward ten meters");
  EXPECT_GT(results.size(), 1u);  // partial hypotheses came first
  // After the end of speech the task takes no more audio; a new task decodes again.
  const std::size_t n = results.size();
  task->append_audio(speech.data(), 4096);
  EXPECT_EQ(results.size(), n);
  // Ends the first task before the same recognizer starts another.
  task.reset();
  // This handler keeps final results only, and leaves partials and errors aside.
  auto again = recognizer->start_task([&](auto result, auto) {
    std::lock_guard lock(mu);
    if (result && result->is_final) results.push_back(*result);
  });
  for (std::size_t at = 0; at < speech.size(); at += 4096)
    again->append_audio(speech.data() + at, std::min<std::size_t>(4096, speech.size() - at));
  EXPECT_EQ(results.back().transcript, "go forward ten meters");
}

TEST(Graphemes, clusters_not_code_points) {
  EXPECT_EQ(platform::graphemes::count(""), 0u);
  EXPECT_EQ(platform::graphemes::count("abc"), 3u);
  // The combining accent joins the e before it, so three code points make two clusters. In the
  // next line two emoji held together by a zero-width joiner count as one, and the full stop is
  // the second.
  EXPECT_EQ(platform::graphemes::count("e\u0301a"), 2u);
  EXPECT_EQ(platform::graphemes::count("\U0001F469\u200D\U0001F4BB。"), 2u);
  EXPECT_EQ(platform::graphemes::count("中文，"), 3u);
  EXPECT_EQ(platform::graphemes::drop("e\u0301ab", 1), "ab");
  // Dropping more clusters than there are gives an empty string and is no error.
  EXPECT_EQ(platform::graphemes::drop("ab", 5), "");
  EXPECT_EQ(platform::graphemes::last("ab\U0001F469\u200D\U0001F4BB"), "\U0001F469\u200D\U0001F4BB");
  EXPECT_EQ(platform::graphemes::last(""), "");
}

}  // namespace
