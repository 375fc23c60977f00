// The live companion's two speeds:
//  1. the offline decoder's real-time factor (decoding time / audio length) on the recordings
//     of pocketsphinx-testdata, fed block by block as the microphone delivers them;
//  2. the answer time of one 4.5 s PCM frame on the search benchmark's 200,000-block project
//     (bench/make_search_project.py) against an instant loopback speech service, split into
//     the transcription (decode, WAV, multipart, HTTP) and the match (the sidecar process).
// Run: ./live_companion_bench [DB]   (without DB the generator makes or reuses its default file)
#include <httplib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "live_audio/live_audio_manager.h"
#include "live_audio/pcm_transcribe.h"
#include "platform/pocketsphinx_recognizer.h"
#include "proc_util/process.h"
#include "live_audio/live_companion.h"
#include "state/app_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs two independent measurements in turn and prints their medians. The first feeds each
// recording three times to one recognizer. The second starts an HTTP server inside this process
// that answers with sentences taken from the database itself, so the match step is given text that
// occurs in the project. A missing model, a failed generator or a failed answer ends the process
// with status 1.
constexpr const char* kCase = "case_bench";
constexpr const char* kTestData = "/usr/share/pocketsphinx/test/data";

// CPU time of the calling thread: on a loaded machine the wall clock also counts the waiting.
double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Takes a copy because it sorts. With an even count it returns the upper middle value, 3 for {1,
// 2, 3, 4}, and with no values 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Assumes the plain 44-byte header for .wav and none for other files, and copies the samples in
// the machine's byte order. An odd last byte is dropped: 7 bytes of data give 3 samples. An
// unreadable file gives an empty list, which decoder_rtf skips.
std::vector<std::int16_t> read_samples(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t skip = p.extension() == ".wav" ? 44 : 0;
  if (bytes.size() <= skip) return {};
  std::vector<std::int16_t> s((bytes.size() - skip) / 2);
  std::memcpy(s.data(), bytes.data() + skip, s.size() * 2);
  return s;
}

void decoder_rtf() {
  std::vector<fs::path> files{fs::path(kTestData) / "goforward.raw", fs::path(kTestData) / "numbers.raw",
                              fs::path(kTestData) / "something.raw"};
  for (const char* dir : {"cards", "librivox"})
    for (const auto& e : fs::directory_iterator(fs::path(kTestData) / dir))
      if (e.path().extension() == ".wav") files.push_back(e.path());
  std::sort(files.begin(), files.end());

  auto model = platform::find_speech_model(platform::speech_model_root(), "en-US");
  if (!model) {
    std::fprintf(stderr, "no en-US model (install pocketsphinx-en-us)\n");
    std::exit(1);
  }
  const auto t_load = Clock::now();
  auto recognizer = platform::make_pocketsphinx_recognizer(*model);
  const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_load).count();
  std::printf("decoder: en-US model loaded in %.0f ms\n", load_ms);

  std::vector<double> rtfs, cpu_rtfs;
  double audio_s = 0, decode_s = 0;
  for (const auto& f : files) {
    auto samples = read_samples(f);
    if (samples.empty()) continue;
    std::vector<double> runs, cpu;
    std::string last;
    for (int r = 0; r < 3; ++r) {
      // The callback overwrites the text at each result, so the latest one is printed. It refers
      // to last, which is declared outside this loop and so outlives the task.
      auto task = recognizer->start_task([&](auto result, auto) {
        if (result) last = result->transcript;
      });
      // The clocks start after the task is made, so only the append calls are timed.
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_s();
      // 4096 samples are 256 ms at 16 kHz. The last block may be shorter: 10,000 samples go in as
      // 4096, 4096 and 1808.
      for (std::size_t at = 0; at < samples.size(); at += 4096)
        task->append_audio(samples.data() + at, std::min<std::size_t>(4096, samples.size() - at));
      runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      cpu.push_back(thread_cpu_s() - c0);
    }
    // 80,000 samples are 5 s; decoded in 2 s, they give a factor of 0.40.
    const double secs = samples.size() / 16000.0;
    const double d = median(runs);
    rtfs.push_back(d / secs);
    cpu_rtfs.push_back(median(cpu) / secs);
    // These sums weight the overall figure by length, while the median counts each recording
    // alike. 10 s decoded in 2 s and 2 s decoded in 1 s have factors 0.2 and 0.5, but 3 / 12 =
    // 0.25 overall.
    audio_s += secs;
    decode_s += d;
    std::printf("  %-48s %5.1f s audio %6.0f ms  RTF %.2f (CPU %.2f)  \"%s\"\n", f.filename().c_str(), secs,
                d * 1000, d / secs, median(cpu) / secs, last.c_str());
  }
  std::printf("decoder real-time factor: median %.2f over %zu recordings (CPU time: %.2f), overall %.2f "
              "(target <= 0.5)\n",
              median(rtfs), rtfs.size(), median(cpu_rtfs), decode_s / audio_s);
}

// Whatever the generator prints on standard output is taken as the database path. The line ending
// is trimmed, since it would otherwise become part of the file name.
fs::path make_database() {
  proc_util::Command c;
  c.program = "python3";
  c.args = {(fs::path(__FILE__).parent_path() / "make_search_project.py").string()};
  c.out = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "make_search_project.py failed\n");
    std::exit(1);
  }
  std::string out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Sentences of blocks spread over the project: what a lecturer would read out.
std::vector<std::string> sample_sentences(const fs::path& db, int n) {
  auto conn = db::open_conn(db);
  // Taking only multiples of 9973 keeps the chosen rows far apart. A small project may yield fewer
  // than n sentences, or none, which answer_time checks for.
  auto st = conn->prepare("SELECT content_text FROM blocks WHERE case_id = ?1 AND rowid % 9973 = 0 LIMIT ?2");
  st->bind(1, kCase).bind(2, static_cast<std::int64_t>(n));
  std::vector<std::string> out;
  while (*st->step()) {
    std::string text = st->column_text(0);
    auto cut = text.find("。");
    // The full stop takes three bytes in UTF-8, so cut + 3 keeps it whole: found at byte 30, it
    // gives a 33-byte sentence.
    out.push_back(cut == std::string::npos ? text : text.substr(0, cut + 3));
  }
  return out;
}

// Collects bits in acc and emits a character for every six. High bits shifted out of acc have
// already been written. One byte "M" (77) gives 19, T, then its last two bits padded to 16, Q, and
// the fill-up to a multiple of four makes "TQ==".
std::string base64(const std::string& bytes) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += chars[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += chars[(acc << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

void answer_time(const fs::path& db) {
  const auto sentences = sample_sentences(db, 15);
  if (sentences.empty()) {
    std::fprintf(stderr, "no blocks in %s\n", db.c_str());
    std::exit(1);
  }
  // The instant speech service: answers the next sentence at once.
  httplib::Server server;
  std::size_t next = 0;
  std::mutex mu;
  server.Post("/inference", [&](const httplib::Request&, httplib::Response& res) {
    // The server calls this handler on its own threads, so the counter needs the lock; the
    // sentences are only read.
    std::lock_guard lock(mu);
    res.set_content(common::Json{{"text", sentences[next++ % sentences.size()]}}.dump(), "application/json");
  });
  // Binding here makes the port known before the thread starts. The wait below holds back the
  // first request until the server is running.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The staged runtime of this build runs the sidecar; the database is the benchmark's.
  const fs::path runtime = fs::path(VT_BENCH_BINARY_DIR) / "runtime";
  state::AppState app(runtime, db, "python3", state::VlmSettings::defaults());
  live_audio::LiveAudioManager manager;
  manager.start_session(kCase);

  // The fixed seed gives the same noise in every run. What it sounds like does not matter, because
  // the service ignores the request's content.
  std::mt19937 rng(7);
  std::string pcm(144000, '\0');  // 4.5 s of 16 kHz mono PCM16
  for (auto& c : pcm) c = static_cast<char>(rng() & 0xFF);
  const std::string frame = base64(pcm);
  const live_audio::AsrEndpointSettings endpoint{"http://127.0.0.1:" + std::to_string(port) + "/inference",
                                                 std::nullopt, std::nullopt, std::string("zh")};

  std::vector<double> transcribe_ms, match_ms, total_ms;
  int anchored = 0;
  // Two extra rounds make up for the warm-up: 15 sentences give 17 rounds, of which 15 are
  // measured. The service wraps round, so with one request per round the first two sentences come
  // again at the end and each is measured once.
  for (std::size_t i = 0; i < sentences.size() + 2; ++i) {
    const auto t0 = Clock::now();
    auto text = live_audio::transcribe_base64_pcm16_ephemeral(manager, "saas", frame, 16000, 1, endpoint);
    const auto t1 = Clock::now();
    if (!text) {
      std::fprintf(stderr, "transcription failed: %s\n", text.error().c_str());
      std::exit(1);
    }
    auto match = live_audio::match_live_companion_utterance(app, kCase, *text, 3);
    const auto t2 = Clock::now();
    if (!match) {
      std::fprintf(stderr, "match failed: %s\n", match.error().c_str());
      std::exit(1);
    }
    if (i < 2) continue;  // warm-up: page cache and interpreter files
    // Adds 1 when the match holds an anchor object and 0 otherwise.
    anchored += (*match)["primary_anchor"].is_object();
    transcribe_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    match_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    // Measured from start to end rather than added up later, because the medians of the two parts
    // need not sum to the median of the whole.
    total_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  // The listening call returns only once the server is stopped, so joining first would wait
  // forever.
  server.stop();
  serving.join();
  std::printf("4.5 s frame on %s, %zu sentences, %d anchored:\n", db.c_str(), total_ms.size(), anchored);
  std::printf("  transcription median %.1f ms, match median %.1f ms, answer median %.1f ms (target < 1000 ms)\n",
              median(transcribe_ms), median(match_ms), median(total_ms));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first and exits if the speech model is missing, in which case no database is generated
  // or opened.
  decoder_rtf();
  answer_time(argc > 1 ? fs::path(argv[1]) : make_database());
  return 0;
}
