/*
 * Creates a private temp root before main runs and supplies what command tests need: scratch
 * folders, an app handle that turns title, menu and event calls into text lines, and a probe that
 * blocks until a reply arrives. call() hands the dispatcher a probe's reply, then waits on the
 * state the two share. The call log and the answer each have their own mutex, so both may be
 * written from other threads.
 */
#include "fake_app.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"

#include <stdlib.h>

#include <atomic>
#include <fstream>

#include "telemetry/spool.h"

namespace testing_support {
namespace {

// Tests never touch the real user's home: HOME and the vault root point into a temp folder
// for the whole test program, set before any test runs.
std::filesystem::path make_test_root() {
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the root
  // path is taken from it only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vt-app-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  std::filesystem::path root(tmpl);
  std::filesystem::create_directories(root / "home");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("VANTREL_VAULT_ROOT", (root / "vault").c_str(), 1);
  return root;
}

const std::filesystem::path& test_root() {
  static const std::filesystem::path root = make_test_root();
  return root;
}

// Building this object forces the root to exist before main. The static in test_root() finishes
// construction inside this constructor, so it is destroyed after this object and the destructor
// can still read it.
struct RootAtStart {
  RootAtStart() { (void)test_root(); }
  ~RootAtStart() {
    std::error_code ec;
    std::filesystem::remove_all(test_root(), ec);
  }
} root_at_start;

}  // namespace

TempDir::TempDir() {
  // The atomic counter gives t0, t1 and so on, so objects made on different threads get different
  // folders.
  static std::atomic<int> n{0};
  path_ = test_root() / ("t" + std::to_string(n.fetch_add(1)));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

FakeApp::FakeApp(const std::filesystem::path& vault_root, state::VlmSettings settings)
    : state_(std::make_unique<state::AppState>(vault_root, vault_root / "out/vault/vantrel.db",
                                               "python3", std::move(settings))) {}

bool FakeApp::set_main_window_title(const std::string& title) {
  log("title " + title);
  return true;
}
void FakeApp::install_app_menu(bool advanced_mode, const std::string& ui_lang) {
  log(std::string("install ") + (advanced_mode ? "true " : "false ") + ui_lang);
}
void FakeApp::sync_app_menu(bool advanced_mode, const std::string& ui_lang) {
  log(std::string("sync ") + (advanced_mode ? "true " : "false ") + ui_lang);
}
void FakeApp::emit(const std::string& event, const std::string& payload_json) {
  log("emit " + event + " " + payload_json);
}
void FakeApp::log(std::string line) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(line));
}
std::vector<std::string> FakeApp::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
void FakeApp::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

// The callback holds its own reference to the box and none to the probe, so an answer that comes
// after a timeout still writes to live memory.
ReplyProbe::ReplyProbe()
    : box_(std::make_shared<Box>()),
      reply_([box = box_](bool ok, std::string text, common::ErrorKind kind) {
        std::lock_guard lock(box->mu);
        box->answer =
            Answer{true, ok, std::move(text), std::move(kind.name), std::move(kind.fields)};
        box->cv.notify_all();
      }) {}

Answer ReplyProbe::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(box_->mu);
  // The predicate catches an answer given before the wait began and ignores spurious wakeups; on
  // timeout the default Answer is returned.
  box_->cv.wait_for(lock, timeout, [this] { return box_->answer.answered; });
  return box_->answer;
}

std::vector<std::string> spool_lines() {
  std::vector<std::string> out;
  std::ifstream in(telemetry::spool_path());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

void clear_spool() {
  std::error_code ec;
  std::filesystem::remove(telemetry::spool_path(), ec);
}

Answer call(FakeApp& app, const std::string& name, common::Json args,
            std::chrono::milliseconds timeout) {
  ReplyProbe probe;
  EXPECT_TRUE(app::dispatch(app, name, std::move(args), probe.reply())) << name;
  Answer a = probe.wait(timeout);
  EXPECT_TRUE(a.answered) << name << " was never answered";
  return a;
}

}  // namespace testing_support
