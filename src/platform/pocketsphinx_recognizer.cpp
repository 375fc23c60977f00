/*
 * Turns blocks of 16-bit audio into text with PocketSphinx, whose functions are looked up at run
 * time. The provider maps a locale to model files, make_pocketsphinx_recognizer loads them into a
 * Decoder, and start_task opens an utterance on it. Audio then goes through append_audio, which
 * calls the handler directly on the calling thread. A recognizer and its tasks share one decoder,
 * so one task must end its utterance before the next starts.
 */
#include "platform/pocketsphinx_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdlib>
#include <mutex>

#include "platform/shared_library.h"

namespace platform {
namespace {

// The recogniser's functions, opened with the first recogniser.
struct SphinxApi {
  // The types come from the library's headers, so each pointer's signature follows the
  // declaration; the names in sphinx() must match them by hand.
  decltype(&ps_init) init = nullptr;
  decltype(&ps_free) free = nullptr;
  decltype(&ps_args) args = nullptr;
  decltype(&ps_start_utt) start_utt = nullptr;
  decltype(&ps_end_utt) end_utt = nullptr;
  decltype(&ps_process_raw) process_raw = nullptr;
  decltype(&ps_get_hyp) get_hyp = nullptr;
  decltype(&ps_get_in_speech) get_in_speech = nullptr;
  decltype(&cmd_ln_init) config_init = nullptr;
  decltype(&cmd_ln_free_r) config_free = nullptr;
  decltype(&err_set_logfp) set_log_file = nullptr;
  // One null pointer is enough to fail. make_pocketsphinx_recognizer checks this before any other
  // call, which is why the rest of the code calls the pointers unchecked.
  bool ok() const {
    return init && free && args && start_utt && end_utt && process_raw && get_hyp &&
           get_in_speech && config_init && config_free && set_log_file;
  }
};

const SphinxApi& sphinx() {
  static const SphinxApi api = [] {
    // Static, so that the library objects outlive the lambda that fills the function pointers.
    static SharedLibrary ps("libpocketsphinx.so.3");
    static SharedLibrary base("libsphinxbase.so.3");
    SphinxApi a;
    ps.bind(a.init, "ps_init");
    ps.bind(a.free, "ps_free");
    ps.bind(a.args, "ps_args");
    ps.bind(a.start_utt, "ps_start_utt");
    ps.bind(a.end_utt, "ps_end_utt");
    ps.bind(a.process_raw, "ps_process_raw");
    ps.bind(a.get_hyp, "ps_get_hyp");
    ps.bind(a.get_in_speech, "ps_get_in_speech");
    base.bind(a.config_init, "cmd_ln_init");
    base.bind(a.config_free, "cmd_ln_free_r");
    base.bind(a.set_log_file, "err_set_logfp");
    return a;
  }();
  return api;
}

// Changes ASCII letters only and does not depend on the process locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// One decoder, used by one task at a time, always on the controller's queue.
class Decoder {
 public:
  // Takes ownership of ps. Recognizer and tasks hold the Decoder by shared_ptr, so ps_free runs
  // when the last of them goes, and a task may outlive its recognizer.
  explicit Decoder(ps_decoder_t* ps) : ps_(ps) {}
  ~Decoder() { sphinx().free(ps_); }
  ps_decoder_t* get() const { return ps_; }

 private:
  ps_decoder_t* ps_;
};

// A task is one decoder utterance: a partial result is the hypothesis after each block, the
// final one comes when the decoder's voice detection reports the end of speech, and a negative
// decoder return is a recognition error.
class PocketSphinxTask : public RecognitionTask {
 public:
  PocketSphinxTask(std::shared_ptr<Decoder> decoder, RecognitionHandler handler)
      : decoder_(std::move(decoder)), handler_(std::move(handler)) {
    // On failure the handler runs inside start_task, before the caller has the task. done_ is set
    // first so that no later call ends an utterance that never began.
    if (sphinx().start_utt(decoder_->get()) < 0) {
      done_ = true;
      failed("ps_start_utt failed");
    }
  }
  // Ends an utterance still open, so the shared decoder is ready for the next task.
  ~PocketSphinxTask() override { cancel(); }

  // Samples must be at 16000 Hz, the rate set in the decoder's configuration; nothing is resampled
  // here.
  void append_audio(const std::int16_t* samples, std::size_t count) override {
    if (done_ || audio_ended_ || count == 0) return;
    ps_decoder_t* ps = decoder_->get();
    if (sphinx().process_raw(ps, samples, count, FALSE, FALSE) < 0) {
      // Closes the utterance before reporting, so the handler already finds the task done.
      finish_utt();
      failed("ps_process_raw failed");
      return;
    }
    const bool in_speech = sphinx().get_in_speech(ps) != 0;
    if (in_speech) heard_speech_ = true;
    // Silence before the first word does not end the task: the final result needs speech in one
    // block and none in a later one.
    if (heard_speech_ && !in_speech) {
      // The utterance is ended before the hypothesis is read, so that the text includes the
      // decoder's final pass.
      sphinx().end_utt(ps);
      done_ = true;
      const char* hyp = sphinx().get_hyp(ps, nullptr);
      heard({.transcript = hyp != nullptr ? hyp : "", .is_final = true});
      return;
    }
    const char* hyp = sphinx().get_hyp(ps, nullptr);
    // An unchanged hypothesis is not reported again, so the handler gets a partial result only
    // when the text differs.
    if (hyp != nullptr && last_hyp_ != hyp) {
      last_hyp_ = hyp;
      heard({.transcript = last_hyp_, .is_final = false});
    }
  }

  // Later blocks are dropped, but the utterance stays open until cancel() or the destructor ends
  // it.
  void end_audio() override { audio_ended_ = true; }

  void cancel() override { finish_utt(); }

 private:
  void heard(RecognitionResult result) {
    const std::optional<std::string> no_error;
    handler_(std::move(result), no_error);
  }
  void failed(std::string error) {
    const std::optional<RecognitionResult> no_result;
    handler_(no_result, std::move(error));
  }
  // Runs end_utt at most once, since cancel(), the destructor and the error path can all arrive
  // here.
  void finish_utt() {
    if (done_) return;
    done_ = true;
    sphinx().end_utt(decoder_->get());
  }

  std::shared_ptr<Decoder> decoder_;
  RecognitionHandler handler_;
  std::string last_hyp_;
  bool heard_speech_ = false;
  bool audio_ended_ = false;
  bool done_ = false;
};

class PocketSphinxRecognizer : public SpeechRecognizer {
 public:
  explicit PocketSphinxRecognizer(std::shared_ptr<Decoder> decoder)
      : decoder_(std::move(decoder)) {}
  bool supports_on_device_recognition() const override { return true; }
  std::unique_ptr<RecognitionTask> start_task(RecognitionHandler handler) override {
    return std::make_unique<PocketSphinxTask>(decoder_, std::move(handler));
  }

 private:
  std::shared_ptr<Decoder> decoder_;
};

}  // namespace

std::filesystem::path speech_model_root() {
  const char* env = std::getenv("VANTREL_SPEECH_MODEL_DIR");
  if (env != nullptr && *env != '\0') return env;
  return "/usr/share/pocketsphinx/model";
}

// "en-US" under root gives en-us/en-us, en-us/en-us.lm.bin and en-us/cmudict-en-us.dict. There is
// no fallback from a missing region to the bare language.
std::optional<SpeechModelFiles> find_speech_model(const std::filesystem::path& root,
                                                  const std::string& locale) {
  const std::string name = lower(locale);
  // The locale becomes one path component: nothing that could leave the root.
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
    return std::nullopt;
  const std::filesystem::path dir = root / name;
  SpeechModelFiles m{dir / name, dir / (name + ".lm.bin"), dir / ("cmudict-" + name + ".dict")};
  std::error_code ec;
  if (!std::filesystem::is_directory(m.acoustic_model, ec) ||
      !std::filesystem::is_regular_file(m.language_model, ec) ||
      !std::filesystem::is_regular_file(m.dictionary, ec))
    return std::nullopt;
  return m;
}

std::string system_speech_locale() {
  std::string value;
  // The first variable that is not empty decides, even if it holds "C"; later ones are then not
  // consulted.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  // Cut before the comparison, so "C.UTF-8" also counts as "C"; "zh_CN.UTF-8" becomes "zh-CN".
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return {};
  for (char& c : value)
    if (c == '_') c = '-';
  return value;
}

PocketSphinxProvider::PocketSphinxProvider(std::filesystem::path root) : root_(std::move(root)) {}

// Null means either that model files are missing or that loading failed. Each successful call
// loads a new decoder.
std::shared_ptr<SpeechRecognizer> PocketSphinxProvider::recognizer_for(const std::string& locale) {
  auto model = find_speech_model(root_, locale);
  if (!model) return nullptr;
  return make_pocketsphinx_recognizer(*model);
}

std::shared_ptr<SpeechRecognizer> make_pocketsphinx_recognizer(const SpeechModelFiles& model) {
  // The library logs to standard error by default; it has nothing to say to the user.
  if (!sphinx().ok()) return nullptr;
  static std::once_flag quiet;
  // Done before the configuration is parsed, so messages from loading are silenced too.
  std::call_once(quiet, [] { sphinx().set_log_file(nullptr); });
  const std::string hmm = model.acoustic_model.string();
  const std::string lm = model.language_model.string();
  const std::string dict = model.dictionary.string();
  cmd_ln_t* config =
      sphinx().config_init(nullptr, sphinx().args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                           "-dict", dict.c_str(), "-samprate", "16000", nullptr);
  if (config == nullptr) return nullptr;
  ps_decoder_t* ps = sphinx().init(config);
  sphinx().config_free(config);  // the decoder keeps its own reference
  if (ps == nullptr) return nullptr;
  return std::make_shared<PocketSphinxRecognizer>(std::make_shared<Decoder>(ps));
}

}  // namespace platform
