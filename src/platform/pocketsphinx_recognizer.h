// Offline recognition with PocketSphinx. A locale's model lives in `<root>/<locale lower-cased>/`
// laid out like Debian's en-us model: the acoustic model folder `<locale>/`, the language
// model `<locale>.lm.bin` and the dictionary `cmudict-<locale>.dict`. The root is
// VANTREL_SPEECH_MODEL_DIR when set, else /usr/share/pocketsphinx/model.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/speech_engine.h"

namespace platform {

struct SpeechModelFiles {
  std::filesystem::path acoustic_model;
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
};

std::filesystem::path speech_model_root();
// The model of exactly this locale, when all three parts are there.
std::optional<SpeechModelFiles> find_speech_model(const std::filesystem::path& root,
                                                  const std::string& locale);
// LC_ALL, then LC_MESSAGES, then LANG, as "zh-CN"; empty for "C", "POSIX" or nothing.
std::string system_speech_locale();

class PocketSphinxProvider : public RecognizerProvider {
 public:
  explicit PocketSphinxProvider(std::filesystem::path root = speech_model_root());
  std::shared_ptr<SpeechRecognizer> recognizer_for(const std::string& locale) override;
  std::string system_locale() override { return system_speech_locale(); }

 private:
  std::filesystem::path root_;
};

// A recognizer for one model, or none when PocketSphinx cannot load it.
std::shared_ptr<SpeechRecognizer> make_pocketsphinx_recognizer(const SpeechModelFiles& model);

}  // namespace platform
