#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/version.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "../support/headless_app.h"
#include "../support/maker_env.h"
#include "platform/data_dir.h"
#include "platform/swap_script.h"
#include "proc_util/process.h"
#include "release_fixture.h"
#include "shell/app_handle.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/leftovers.h"
#include "updater/updater_errors.h"
#include "updater/version.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// `want` is the sign of the comparison. A part that is not a number counts as 0 ("1.x.0" equals
// "1.0.0"), a fourth part is ignored, an empty pre-release is none, and letter case does not
// matter. Parts compare as numbers, so 0.1.10 is above 0.1.9, and a pre-release sorts below its
// release.
TEST(Version, Rules) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v1.2.3", "1.2.3", 0},          {"1.2", "1.2.0", 0},      {"1.x.0", "1.0.0", 0},
      {"1.2.3+build.7", "1.2.3", 0},   {"1.2.3.9", "1.2.3", 0},  {"1.2.3-beta", "1.2.3", -1},
      {"1.2.3-Beta", "1.2.3-beta", 0}, {"1.2.3-", "1.2.3", 0},   {"1.2.3-alpha", "1.2.3-beta", -1},
      {"0.1.10", "0.1.9", 1},          {" V0.2.0 ", "0.1.2", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::compare_semver(c.a, c.b), c.want) << c.a << " vs " << c.b;
  // A '-' inside the build part still starts a pre-release: "1.2.3+b-1" answers "1", while
  // "1.2.3+build.7" above has none and equals 1.2.3.
  EXPECT_EQ(updater::parse_semver("1.2.3+b-1").pre.value_or(""), "1");
}

// Member order matters: the key file is made inside the folder of `env`, so `env` has to exist
// first. The constructor body exports the public half once both are there, and the destructor
// clears it for the tests that follow.
struct Keyed {
  MakerEnv env;
  SigningKey key{env.root() / "release.key"};
  Keyed() { setenv("VANTREL_UPDATE_PUBLIC_KEY", key.public_b64.c_str(), 1); }
  ~Keyed() { unsetenv("VANTREL_UPDATE_PUBLIC_KEY"); }
};

TEST(Manifest, VerificationRefusals) {
  Keyed k;
  ReleaseSpec spec;
  // One plain-http address and one with spaces around it: the first is dropped without refusing
  // the release, because an https address remains, and the second comes back trimmed.
  spec.urls = {"  http://plain.example/V.tar.gz", " https://m.example/Vantrel_0.2.0.tar.gz "};
  spec.sha256 = std::string(64, 'A');
  const auto good = sign_release(k.key, spec);
  auto ok = updater::verify_release_manifest_inner(to_manifest(good));
  ASSERT_TRUE(ok.ok()) << ok.failure.message;
  EXPECT_EQ(ok.payload->download_urls,
            (std::vector<std::string>{"https://m.example/Vantrel_0.2.0.tar.gz"}));
  // Signed with 64 times 'A', the digest comes back in lower case, the form in which a computed
  // digest can be compared with it.
  EXPECT_EQ(ok.payload->dmg_sha256, std::string(64, 'a'));

  // Changes a copy of the good manifest and verifies it. The signature remains the one made for
  // the untouched payload, so a changed payload has to fail on it, while a change beside the
  // payload meets the check of that field.
  auto with = [&](auto change) {
    common::Json j = good;
    change(j);
    return updater::verify_release_manifest_inner(to_manifest(j));
  };
  // The algorithm name is compared without regard to case but is not trimmed: "ED25519" passes,
  // while "ed25519 " is refused and quoted back with its space.
  EXPECT_TRUE(with([](common::Json& j) { j["alg"] = "ED25519"; }).ok());
  auto odd_alg = with([](common::Json& j) { j["alg"] = "ed25519 "; });
  EXPECT_EQ(odd_alg.failure.message, "不支持的更新清单签名算法: ed25519 ");
  EXPECT_KIND(odd_alg.failure.error(), "updater.manifest_rejected",
              {{"reason", "algorithm"}, {"detail", "ed25519 "}});
  auto tampered = with([](common::Json& j) {
    std::string p = j["payload_b64"];
    // Swaps in a different Base64 letter whatever stood there. The text still decodes, so the
    // refusal comes from the signature and not from the encoding.
    p[5] = p[5] == 'A' ? 'B' : 'A';
    j["payload_b64"] = p;
  });
  EXPECT_EQ(tampered.failure.kind.name, "updater.signature_rejected");
  // 64 bytes make 88 Base64 characters ending in "==". Without those two the decoder refuses the
  // text, so the reason is the encoding and not the length.
  auto unpadded = with([](common::Json& j) {
    std::string s = j["signature_b64"];
    while (!s.empty() && s.back() == '=') s.pop_back();
    j["signature_b64"] = s;
  });
  EXPECT_EQ(unpadded.failure.message.rfind("更新清单签名 Base64 解码失败: ", 0), 0u);
  EXPECT_KIND(unpadded.failure.error(), "updater.manifest_rejected",
              {{"reason", "signature_encoding"}});
  // 84 characters divide evenly into groups of four and need no padding, so decoding succeeds and
  // the length rule is the one that answers.
  auto short_sig =
      with([](common::Json& j) { j["signature_b64"] = std::string(84, 'A'); });  // 63 bytes
  EXPECT_EQ(short_sig.failure.message, "Ed25519 签名长度异常（需 64 字节）");
  EXPECT_KIND(short_sig.failure.error(), "updater.manifest_rejected",
              {{"reason", "signature_length"}});

  MakerEnv other;  // a key that did not sign it
  SigningKey forger(other.root() / "forger.key");
  // The forger's public key is not exported. The environment still holds the key of `k`, so a
  // well-formed signature by another key is what gets refused.
  auto forged = sign_release(forger, spec);
  EXPECT_EQ(updater::verify_release_manifest_inner(to_manifest(forged)).failure.kind.name,
            "updater.signature_rejected");

  struct Case {
    std::function<void(ReleaseSpec&)> change;
    std::string want;
    // True for a wrong platform, a bad digest or no usable address; false for the two refusals of
    // another product's package.
    bool fatal;
  } cases[] = {
      {[](ReleaseSpec& s) { s.platform = "macos-x86_64"; },
       "更新包平台不匹配（当前需要 " + platform::platform_id() + "，收到 macos-x86_64）", true},
      {[](ReleaseSpec& s) { s.sha256 = std::string(63, 'a'); },
       "更新清单缺少有效的 64 位 SHA-256 摘要", true},
      {[](ReleaseSpec& s) { s.urls = {"HTTPS://m.example/x"}; },
       "更新清单未包含安全的 HTTPS 下载地址", true},
      {[](ReleaseSpec& s) { s.edition = "Pellmoor"; },
       "更新清单产品渠道不匹配（当前需要 vantrel，收到 Pellmoor），已拦截跨产品串包", false},
      {[](ReleaseSpec& s) { s.urls.push_back("https://m.example/Pellmoor_0.2.0.tar.gz?x=1"); },
       "更新安装包文件名 (pellmoor_0.2.0.tar.gz) 与当前产品渠道 (vantrel) 不匹配，已拦截跨产品串包",
       false},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, signed after the change, so one case's fault does not reach the next
    // and the signature check passes.
    ReleaseSpec s = spec;
    c.change(s);
    auto r = updater::verify_release_manifest_inner(to_manifest(sign_release(k.key, s)));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failure.message, c.want);
    EXPECT_EQ(r.failure.fatal, c.fatal);
  }
  // The first case once more, this time for the kind and fields that the interface words instead
  // of the message.
  ReleaseSpec elsewhere = spec;
  elsewhere.platform = "macos-x86_64";
  auto r = updater::verify_release_manifest_inner(to_manifest(sign_release(k.key, elsewhere)));
  EXPECT_KIND(r.failure.error(), "updater.manifest_rejected",
              {{"reason", "platform"}, {"want", platform::platform_id()}, {"got", "macos-x86_64"}});
}

TEST(Manifest, MissingKeyIsAFatalFailure) {
  Keyed k;
  ReleaseSpec spec;
  spec.urls = {"https://m.example/a.tar.gz"};
  auto m = to_manifest(sign_release(k.key, spec));
  // The key goes after signing, so the manifest itself is good and the absent key is the sole
  // reason to refuse it.
  unsetenv("VANTREL_UPDATE_PUBLIC_KEY");
  auto keyless = updater::verify_release_manifest_inner(m);
  EXPECT_EQ(keyless.failure.message, "内置公钥加载失败: 未配置更新签名公钥");
  EXPECT_KIND(keyless.failure.error(), "updater.manifest_rejected",
              {{"reason", "public_key"}, {"key_problem", "missing"}});
}

TEST(Manifest, AnUnusableKeyIsNamedByItsProblem) {
  Keyed k;
  ReleaseSpec spec;
  spec.urls = {"https://m.example/a.tar.gz"};
  auto m = to_manifest(sign_release(k.key, spec));
  // The '*' is outside the Base64 alphabet, so the first key does not decode. The second decodes,
  // but to 16 bytes where an Ed25519 public key has 32.
  struct Case {
    const char* key;
    const char* problem;
  } cases[] = {
      {"not*base64", "encoding"}, {"AAAAAAAAAAAAAAAAAAAAAA==", "length"},  // 16 bytes
  };
  for (const auto& c : cases) {
    setenv("VANTREL_UPDATE_PUBLIC_KEY", c.key, 1);
    auto r = updater::verify_release_manifest_inner(m);
    EXPECT_KIND(r.failure.error(), "updater.manifest_rejected",
                {{"reason", "public_key"}, {"key_problem", c.problem}})
        << c.key;
    EXPECT_TRUE(r.failure.message.starts_with("内置公钥加载失败: ")) << r.failure.message;
  }
}

struct ReleaseService : Keyed {
  StandIn server;
  ReleaseService() { setenv("PM_API_BASE_URL", server.base().c_str(), 1); }
  ~ReleaseService() { unsetenv("PM_API_BASE_URL"); }
};

TEST(Check, AnswersFromTheVerifiedManifest) {
  ReleaseService s;
  ReleaseSpec spec;
  // The running version is 0.1.2, so 0.1.3 is an update. The lowest supported version, 0.2.0, is
  // above the running one, which makes the update a forced one.
  spec.version = "0.1.3";
  spec.min_supported = "0.2.0";
  spec.size = 10485760;
  spec.urls = {"https://m.example/Vantrel_0.1.3.tar.gz"};
  auto manifest = sign_release(s.key, spec);
  s.server.control("set", {{"release", {{"has_release", true}, {"manifest", manifest}}}});
  auto r = updater::check_for_update(false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->latest_version.value_or(""), "0.1.3");
  EXPECT_TRUE(r->update_available);
  EXPECT_TRUE(r->force_update);
  EXPECT_EQ(r->dmg_size_bytes, 10485760u);
  EXPECT_EQ(r->published_at.value_or(0), 1700000000);
  EXPECT_EQ(r->gateway_used, s.server.base());
  ASSERT_TRUE(r->manifest);
  // A single request shows that the first gateway's answer was enough and no second question was
  // asked.
  auto q = s.server.requests_to("/v1/releases/latest");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["query"],
            "platform=" + platform::platform_id() + "&current_version=" + common::kVersion +
                "&edition=vantrel");

  // With the running version as the latest, the answer still names it but offers no update and
  // hands out no manifest, so there is nothing to pass on to an install.
  spec.version = common::kVersion;
  s.server.control("set",
                   {{"release", {{"has_release", true}, {"manifest", sign_release(s.key, spec)}}}});
  auto same = updater::check_for_update(false);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->update_available);
  EXPECT_FALSE(same->manifest);
  EXPECT_EQ(same->latest_version.value_or(""), common::kVersion);
}

TEST(Check, NoReleaseAndFailures) {
  ReleaseService s;
  auto none = updater::check_for_update(false);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->update_available);
  EXPECT_FALSE(none->latest_version);

  // A gateway that claims a release but sends no manifest is an error; it must not pass for "no
  // update".
  s.server.control("set", {{"release", {{"has_release", true}}}});
  auto no_manifest = updater::check_for_update(false);
  ASSERT_FALSE(no_manifest.ok());
  EXPECT_KIND(no_manifest, "updater.manifest_rejected", {{"reason", "no_manifest"}});
  expect_table_sample(no_manifest.failure());

  // The stand-in answers 503, the next gateway (the closed built-in one) cannot be reached: the
  // message remembered last is the answer.
  s.server.cue("/v1/releases/latest", {{"status", 503}, {"raw", "busy"}});
  auto busy = updater::check_for_update(false);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error_kind(), "updater.gateway_unreachable") << busy.error();
  EXPECT_EQ(common::error_field(busy.failure().kind.fields, "gateway"), "http://127.0.0.1:9");
  // One request for each of the three checks in this test, so the 503 was not asked again at the
  // same gateway.
  EXPECT_EQ(s.server.requests_to("/v1/releases/latest").size(), 3u);
}

// An application handle that records the events and the exit request.
class RecordingApp : public HeadlessApp {
 public:
  RecordingApp() : HeadlessApp(nullptr, true) {}
  // Called from the update's own thread while the test waits, hence the lock. Only "ota-progress"
  // payloads are kept; other events just wake the waiter.
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mu_);
    if (event == "ota-progress") events_.push_back(common::Json::parse(payload));
    cv_.notify_all();
  }
  // Records the code and lets the process live on, so the test can look at the result of the swap
  // afterwards.
  void exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
    cv_.notify_all();
  }
  // Waits for a final stage ("restarting" or "failed").
  std::string wait_final() {
    // "restarting" does not end the wait by itself; the exit request after it does, so exit_code()
    // is set by the time a test sees that stage. After 60 seconds without an end the last stage
    // seen is returned, and the caller's comparison fails with it.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      return !events_.empty() && (events_.back()["stage"] == "failed" ||
                                  events_.back()["stage"] == "cancelled" || exit_code_ >= 0);
    });
    return events_.empty() ? "" : events_.back()["stage"].get<std::string>();
  }
  // Hands out a copy, so a test can walk through the events while the run may still add to them.
  std::vector<common::Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  int exit_code() {
    std::lock_guard lock(mu_);
    return exit_code_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<common::Json> events_;
  // -1 stands for "no exit asked for", which is what the tests of failed and cancelled updates
  // check.
  int exit_code_ = -1;
};

// Answers the id of a process that has ended and been reaped. Without the waitpid the child would
// stay a zombie, whose id still looks alive to a script waiting for the old version to go. _exit
// keeps the child from running the test binary's exit handlers.
int dead_pid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return pred();
}

// An HTTPS mirror with a test CA, the installed 0.1.2 in ~/.local/opt/Vantrel, a 0.2.0 package.
struct Install : Keyed {
  // `pki` comes before `mirror`, which takes a pointer to it; members end in reverse order, so the
  // server goes first.
  TestPki pki{env.root() / "pki"};
  StandIn mirror{&pki};
  fs::path target = env.home() / ".local" / "opt" / "Vantrel";
  Package old_pkg{env.root(), "0.1.2"};
  Package pkg{env.root(), "0.2.0"};
  RecordingApp app;
  Install() {
    setenv("VANTREL_TLS_CA_FILE", pki.ca_cert.c_str(), 1);
    setenv("PM_API_BASE_URL", mirror.base().c_str(), 1);
    fs::create_directories(target.parent_path());
    // Unpacking the old package is the whole installation: its top folder, Vantrel, lands exactly
    // at `target`.
    run_or_throw({"tar", "-C", target.parent_path().string(), "-xzf", old_pkg.path.string()});
    mirror.control("file", {{"name", "Vantrel_0.2.0.tar.gz"}, {"path", pkg.path.string()}});
  }
  ~Install() {
    unsetenv("VANTREL_TLS_CA_FILE");
    unsetenv("PM_API_BASE_URL");
  }
  std::string url(const std::string& name = "Vantrel_0.2.0.tar.gz") {
    return mirror.base() + "/files/" + name;
  }
  // Fills the fields left empty from the real 0.2.0 package, so `manifest({})` is a release that
  // installs and a test sets just the field it wants wrong. A size of 0 counts as empty here and
  // cannot be signed through this helper.
  updater::SignedReleaseManifest manifest(ReleaseSpec spec) {
    if (spec.sha256.empty()) spec.sha256 = pkg.sha256;
    if (spec.size == 0) spec.size = pkg.size;
    if (spec.urls.empty()) spec.urls = {url()};
    return to_manifest(sign_release(key, spec));
  }
  std::string installed_version() {
    // A missing record reads as "{}" and gives an empty version, so a lost install fails the
    // comparison instead of throwing.
    auto t = platform::read_file(target / "vantrel-package.json").value_or("{}");
    return common::Json::parse(t).value("version", "");
  }
  bool leftovers() {
    std::error_code ec;
    // With an error code, a missing updates folder gives an empty walk and the answer false. A
    // finished download has neither of the names looked for, so tests check for it on its own.
    for (auto& e : fs::directory_iterator(env.data_dir() / "updates", ec)) {
      auto n = e.path().filename().string();
      if (n.ends_with(".part") || n.rfind("unpack_", 0) == 0) return true;
    }
    return false;
  }
};

TEST(Install, SignedReleaseReplacesTheAppAndStartsIt) {
  Install t;
  updater::OtaRunOptions opts;
  // The script waits for the old version to end, and here that would be this test process, which
  // goes on running. The id of an ended process lets the swap proceed at once.
  opts.old_pid = dead_pid();
  opts.exit_delay = std::chrono::milliseconds(0);
  auto started = updater::start_ota_update(t.app, false, t.manifest({}), opts);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ(t.app.wait_final(), "restarting") << t.app.events().back().dump();
  EXPECT_EQ(t.app.exit_code(), 0);
  // Progress repeats a stage many times over, so neighbours with the same name are folded into one
  // and the order of stages is what gets compared.
  std::vector<std::string> stages;
  for (auto& e : t.app.events())
    if (stages.empty() || stages.back() != e["stage"].get<std::string>())
      stages.push_back(e["stage"]);
  EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "verifying", "mounting", "installing",
                                              "restarting"}));
  // The script does its work in a process of its own after the run has asked for the exit, so its
  // result has to be waited for.
  EXPECT_TRUE(wait_until([&] { return fs::exists(t.env.home() / "started-0.2.0"); }))
      << "the new version is started from the install folder";
  EXPECT_EQ(t.installed_version(), "0.2.0");
  EXPECT_TRUE(wait_until([&] { return !t.leftovers(); }));
  EXPECT_FALSE(fs::exists(t.env.data_dir() / "updates" / "Vantrel_0.2.0.tar.gz"));
  EXPECT_FALSE(fs::exists(fs::path(t.target.string() + ".ota_bak")));
  // The flag falls a little after the last event; waiting here keeps this run from reaching into
  // the next test.
  EXPECT_TRUE(wait_until([] { return !updater::ota_in_progress(); }));
}

// The application side of the old version when it runs in a process of its own: its exit ends
// the process for real, as the shell's does.
class ExitingApp : public RecordingApp {
 public:
  void emit(const std::string& event, const std::string& payload) override {
    RecordingApp::emit(event, payload);
    auto j = common::Json::parse(payload);
    // A failed update ends the process with 3, which sets it apart from the exit code of a
    // restart. The text goes to standard error, where run_old_version collects it for the parent's
    // message.
    if (j["stage"] == "failed") {
      std::fprintf(stderr, "update failed: %s\n", j["message"].get<std::string>().c_str());
      std::fflush(stderr);
      _exit(3);
    }
  }
  void exit(int code) override {
    // Stands in for a swap that cannot read the new version any more (a removed disk, say):
    // the folder the script copies from is gone by the time it runs.
    if (std::getenv("VT_OTA_PROBE_LOSE_SOURCE") != nullptr)
      fs::remove_all(platform::pm_home_dir() / "updates" / "unpack_0.2.0" / "Vantrel");
    _exit(code);
  }
};

// The old version of the test below, run in a child process (this test binary again): starts
// the update and lets the run end the process. Skipped when run on its own.
TEST(OtaProbe, OldVersionUpdatesAndExits) {
  // The variable is set by run_old_version alone, so an ordinary run of the whole binary skips
  // this test instead of waiting for a minute.
  const char* manifest_file = std::getenv("VT_OTA_PROBE_MANIFEST");
  if (manifest_file == nullptr)
    GTEST_SKIP() << "run by Install.RealProcessExitsAndTheNewVersionStarts";
  ExitingApp app;
  auto text = platform::read_file(manifest_file);
  ASSERT_TRUE(text);
  // No options are passed: unlike in the test above, the swap has to wait for this very process to
  // end.
  auto started = updater::start_ota_update(app, false, to_manifest(common::Json::parse(*text)));
  ASSERT_TRUE(started.ok()) << started.error();
  // ExitingApp ends the process from the update's side during this sleep, so the line below is
  // reached just when neither an exit nor a failure came.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  FAIL() << "the update never ended this process";
}

// Runs the old version as a real process and waits for it to end; answers its exit code.
int run_old_version(Install& t, const updater::SignedReleaseManifest& manifest, bool lose_source,
                    std::string* err) {
  const fs::path file = t.env.root() / "manifest.json";
  // The stream is a temporary and closes at the end of the statement, so the child finds the
  // manifest complete.
  std::ofstream(file) << updater::to_json(manifest).dump();
  proc_util::Command c;
  // The link is resolved to the path of this test binary, and the filter makes the child run the
  // probe and nothing else.
  c.program = fs::read_symlink("/proc/self/exe");
  c.arg("--gtest_filter=OtaProbe.OldVersionUpdatesAndExits");
  c.set_env("VT_OTA_PROBE_MANIFEST", file.string());
  if (lose_source) c.set_env("VT_OTA_PROBE_LOSE_SOURCE", "1");
  c.in = proc_util::Stdio::kNull;
  c.out = c.err = proc_util::Stdio::kPipe;
  // Waits for the old version alone. The swap script outlives it, so callers still have to poll
  // for the swap's result.
  auto r = proc_util::run(c);
  if (!r.ok()) {
    *err = r.error();
    return -1;
  }
  *err = r->out + r->err;
  return r->status.code;
}

TEST(Install, RealProcessExitsAndTheNewVersionStarts) {
  Install t;
  std::string out;
  ASSERT_EQ(run_old_version(t, t.manifest({}), false, &out), 0) << out;
  // The swap script outlived the process that started it: it swapped the folder and started
  // the new version, which leaves its marker.
  EXPECT_TRUE(wait_until([&] { return fs::exists(t.env.home() / "started-0.2.0"); })) << out;
  EXPECT_EQ(t.installed_version(), "0.2.0");
  // Looks inside the runtime as well: the package record alone could be new while the files beside
  // it are old.
  EXPECT_EQ(platform::read_file(t.target / "runtime" / "marker.txt").value_or(""), "0.2.0");
  EXPECT_FALSE(fs::exists(t.env.home() / "started-0.1.2"))
      << "the old version is gone, not restarted";
  EXPECT_FALSE(fs::exists(fs::path(t.target.string() + ".ota_bak")));
  EXPECT_FALSE(fs::exists(fs::path(t.target.string() + ".ota_new")));
  EXPECT_TRUE(wait_until([&] { return !t.leftovers(); }));
  EXPECT_FALSE(updater::take_install_failure()) << "a swap that worked leaves no note";
}

TEST(Install, FailedSwapKeepsTheOldVersionWhichSaysSoAtItsNextStart) {
  Install t;
  std::string out;
  // The exit code is 0 although the swap fails: the source folder goes as the old version exits,
  // after its own part of the update has succeeded.
  ASSERT_EQ(run_old_version(t, t.manifest({}), true, &out), 0) << out;
  EXPECT_TRUE(wait_until([&] { return fs::exists(t.env.home() / "started-0.1.2"); }))
      << "the old version is started again: " << out;
  EXPECT_EQ(t.installed_version(), "0.1.2");
  EXPECT_FALSE(fs::exists(t.env.home() / "started-0.2.0"));
  EXPECT_TRUE(wait_until([&] { return !t.leftovers(); }));
  // Taking the note also clears it, so the message appears at one start and not at those after it.
  auto said = updater::take_install_failure();
  ASSERT_TRUE(said);
  EXPECT_EQ(*said,
            "上次更新 v0.2.0 未能安装（解包后的新版本文件已缺失），已继续使用当前版本 "
            "v0.1.2。请重新下载并安装更新。");
  EXPECT_FALSE(updater::take_install_failure()) << "said once";
}

// The version a folder holds when it is a whole install that can start (the package record,
// the runtime it needs and a runtime of the same version), or nothing.
std::optional<std::string> runnable_version(const fs::path& app) {
  auto record = platform::read_file(app / "vantrel-package.json");
  if (!record) return std::nullopt;
  updater::ReleaseManifestPayload p;
  // The wanted version is read from the folder itself, so the check below asks whether the install
  // is whole and not which version it is.
  p.version = common::Json::parse(*record).value("version", "");
  if (!updater::verify_package_app(app, p).ok()) return std::nullopt;
  // Catches a folder with all its files but mixed from two versions. A record of 0.2.0 beside a
  // marker of 0.1.2 counts as not runnable.
  if (platform::read_file(app / "runtime" / "marker.txt").value_or("") != p.version)
    return std::nullopt;
  return p.version;
}

// Runs the swap script as the update leaves it, with the commands it runs (cp, python3, rm, mv,
// setsid) behind stand-ins that count them and kill the script with SIGKILL just before the
// `kill_at`-th one (0: never). Answers whether the script was killed.
// The folder `dir` stands for the updates folder: the unpacked package, the download, the lock.
struct SwapRun {
  fs::path dir, target, source, outcome, package;
  SwapRun(const fs::path& root, const Package& old_pkg, const Package& pkg) : dir(root) {
    target = dir / "opt" / "Vantrel";
    source = dir / "unpack_0.2.0" / "Vantrel";
    outcome = dir / "outcome";
    package = dir / "Vantrel_0.2.0.tar.gz";
    fs::create_directories(target.parent_path());
    fs::create_directories(source.parent_path());
    // The script may delete the download it is given, and `pkg` serves many runs, so it gets a
    // copy.
    fs::copy_file(pkg.path, package);
    run_or_throw({"tar", "-C", target.parent_path().string(), "-xzf", old_pkg.path.string()});
    run_or_throw({"tar", "-C", source.parent_path().string(), "-xzf", pkg.path.string()});
    std::ofstream(dir / "apply_ota.sh") << platform::swap_script_text();
    fs::create_directories(dir / "bin");
    for (const char* cmd : {"cp", "python3", "rm", "mv", "setsid"}) {
      const std::string real = run_text({"/bin/sh", "-c", std::string("command -v ") + cmd});
      const fs::path w = dir / "bin" / cmd;
      std::ofstream(w)
          << "#!/bin/sh\nn=$(($(cat \"$VT_STEPS\") + 1))\necho \"$n\" > \"$VT_STEPS\"\n"
             "if [ \"$n\" = \"$VT_KILL_AT\" ]; then kill -KILL \"$PPID\"; exit 1; fi\n"
             "exec "
          << real.substr(0, real.find('\n')) << " \"$@\"\n";
      chmod(w.c_str(), 0755);
    }
  }
  bool run(int kill_at) {
    // The count starts again at 0 for each run, and the first command makes it 1, so a `kill_at`
    // of 0 matches no command.
    std::ofstream(dir / "steps") << "0\n";
    proc_util::Command c;
    c.program = "/bin/sh";
    c.arg((dir / "apply_ota.sh").string());
    c.in = c.out = c.err = proc_util::Stdio::kNull;
    c.set_env("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    c.set_env("VT_STEPS", (dir / "steps").string());
    c.set_env("VT_KILL_AT", std::to_string(kill_at));
    c.set_env("PM_OLD_PID", std::to_string(dead_pid()));
    c.set_env("PM_MNT_DIR", source.parent_path().string());
    c.set_env("PM_DMG_PATH", package.string());
    c.set_env("PM_LOCK_FILE", updater::update_lock_path(dir).string());
    c.set_env("PM_SRC_APP", source.string());
    c.set_env("PM_DST_APP", target.string());
    c.set_env("PM_NEW_VERSION", "0.2.0");
    c.set_env("PM_OUTCOME_FILE", outcome.string());
    auto r = proc_util::run(c);
    if (!r.ok()) throw std::runtime_error(r.error());
    // False means that the script reached its own end, which includes a swap that failed; the
    // outcome file tells the two apart.
    return r->status.signal == SIGKILL;
  }
};

TEST(Install, SwapKilledAtAnyStepLeavesARunnableInstall) {
  MakerEnv env;
  Package old_pkg(env.root(), "0.1.2");
  Package pkg(env.root(), "0.2.0");
  int kills = 0;
  // Moves the kill one command further per round until a run outlives its `k`. So each counted
  // command is tried without the test knowing how many there are, and a script with more steps is
  // still covered, up to the limit of 30.
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 30) << "the script never ran to its end";
    // A folder per round, so what one killed run left does not help or hinder the next.
    SwapRun s(env.root() / ("run" + std::to_string(k)), old_pkg, pkg);
    const bool killed = s.run(k);
    // Looked at before anything has had a chance to repair it: the install has to be whole at the
    // moment of the kill, whichever of the two versions it is.
    const auto version = runnable_version(s.target);
    ASSERT_TRUE(version) << "killed before step " << k << ": the install folder is not whole";
    if (!killed) {
      EXPECT_EQ(*version, "0.2.0");
      EXPECT_FALSE(fs::exists(s.outcome)) << "a swap that worked leaves no note";
      break;
    }
    ++kills;
    // The next run (the update tried again) finishes the swap and leaves nothing beside it.
    ASSERT_FALSE(s.run(0)) << k;
    EXPECT_EQ(runnable_version(s.target).value_or(""), "0.2.0") << k;
    EXPECT_FALSE(fs::exists(fs::path(s.target.string() + ".ota_new"))) << k;
    EXPECT_FALSE(fs::exists(fs::path(s.target.string() + ".ota_bak"))) << k;
    EXPECT_FALSE(fs::exists(s.outcome)) << k;
  }
  EXPECT_GE(kills, 4)
      << "killed before the copy, the exchange, the old copy's removal and the start";
}

// A swap killed at any step left beside the install what it had copied (".ota_new": a partial
// copy, or the whole old version after the exchange) until the next update. The next start's
// sweep removes it, with the unpacked package and the download, and the install stays whole.
TEST(Install, a_swap_killed_at_any_step_leaves_nothing_once_the_next_start_has_swept) {
  MakerEnv env;
  Package old_pkg(env.root(), "0.1.2");
  Package pkg(env.root(), "0.2.0");
  int kills = 0, left_beside = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 30) << "the script never ran to its end";
    SwapRun s(env.root() / ("run" + std::to_string(k)), old_pkg, pkg);
    // The first run that is not killed ends the loop; that ending is judged by the test above.
    if (!s.run(k)) break;
    ++kills;
    const fs::path stage(s.target.string() + ".ota_new");
    // Counted so that the test shows it had something to sweep; if the script stopped leaving a
    // copy, the checks below would pass without meaning much.
    if (fs::exists(stage)) ++left_beside;
    // The next start comes after the killed script's last child has let the lock go.
    ASSERT_TRUE(wait_until([&] { return updater::UpdateLock::try_take(s.dir).has_value(); }));
    // The lock taken in the wait above was a temporary and is already free again, so the sweep can
    // take it for itself.
    const auto report = updater::sweep_swap_leftovers(s.target, s.dir);
    EXPECT_FALSE(report.skipped) << k;
    ASSERT_TRUE(runnable_version(s.target)) << "killed before step " << k;
    // symlink_status looks at the name itself, so a link pointing nowhere would be found as well,
    // where a plain exists() would miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage))) << k;
    EXPECT_FALSE(fs::exists(fs::path(s.target.string() + ".ota_bak"))) << k;
    EXPECT_FALSE(fs::exists(s.source.parent_path())) << k;
    EXPECT_FALSE(fs::exists(s.package)) << k;
    EXPECT_TRUE(fs::exists(updater::update_lock_path(s.dir))) << "the lock file stays";
  }
  EXPECT_GE(kills, 4);
  EXPECT_GE(left_beside, 2) << "kills during the copy and after the exchange leave a copy beside";
}

// While a swap holds the lock (here a real process holding it, as the script does from its start
// to its last step), the sweep touches nothing; once the holder is gone it removes the copy.
TEST(Install, the_sweep_leaves_a_swap_still_under_way_alone) {
  MakerEnv env;
  const fs::path updates = env.root() / "updates";
  const fs::path target = env.root() / "opt" / "Vantrel";
  fs::create_directories(updates);
  fs::create_directories(target);
  std::ofstream(target / "vantrel-package.json") << R"({"version":"0.1.2"})";
  const fs::path stage(target.string() + ".ota_new");
  fs::create_directories(stage);
  // What a killed swap leaves behind, built by hand: a partial copy, the unpacked folder, a
  // partial download, the failure note and the script.
  std::ofstream(stage / "half") << "copy";
  fs::create_directories(updates / "unpack_0.2.0");
  std::ofstream(updates / "Vantrel_0.2.0.tar.gz.part") << "x";
  std::ofstream(updates / "last_install_failed") << "0.2.0\tcopy\n";
  std::ofstream(updates / "apply_ota.sh") << "#!/bin/sh\n";

  // One process holding the lock on a descriptor of its own, as the swap script does.
  proc_util::Command holder;
  holder.program = "/bin/sh";
  // The lock belongs to the open descriptor 9, which sleep inherits. Because of the exec, the
  // shell turns into sleep and the child's id is the holder itself, so killing it frees the lock.
  // The path comes in as $0, which spares quoting it.
  holder.args = {"-c", "exec 9>>\"$0\" && flock 9 && exec sleep 60",
                 updater::update_lock_path(updates).string()};
  holder.in = holder.out = holder.err = proc_util::Stdio::kNull;
  auto child = proc_util::spawn_owned(holder);
  ASSERT_TRUE(child.ok()) << child.error();
  // The child needs a moment to lock the file. A try that succeeds gives the lock straight back,
  // and the wait ends once a try fails.
  ASSERT_TRUE(wait_until([&] { return !updater::UpdateLock::try_take(updates); }));
  auto report = updater::sweep_swap_leftovers(target, updates);
  EXPECT_TRUE(report.skipped);
  EXPECT_TRUE(fs::exists(stage / "half"));
  EXPECT_TRUE(fs::exists(updates / "unpack_0.2.0"));
  EXPECT_TRUE(fs::exists(updates / "apply_ota.sh")) << "the script of the swap under way";
  ::kill(child->pid(), SIGKILL);
  (void)child->wait();

  // The child has been killed and waited for by now, so its descriptor is closed and the same call
  // that skipped before goes through.
  report = updater::sweep_swap_leftovers(target, updates);
  EXPECT_FALSE(report.skipped);
  // The staged copy, the unpacked folder, the partial download and the script make 4. The failure
  // note is not among them, as take_install_failure still has to read it.
  EXPECT_EQ(report.removed, 4u);
  EXPECT_FALSE(fs::exists(updates / "apply_ota.sh")) << "an ended swap's script is swept too";
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_FALSE(fs::exists(updates / "unpack_0.2.0"));
  EXPECT_FALSE(fs::exists(updates / "Vantrel_0.2.0.tar.gz.part"));
  EXPECT_TRUE(fs::exists(updates / "last_install_failed")) << "the note is for the next start";
  EXPECT_TRUE(fs::exists(target / "vantrel-package.json"));

  // An install an older swap moved aside, with nothing in its place, is put back.
  fs::rename(target, fs::path(target.string() + ".ota_bak"));
  report = updater::sweep_swap_leftovers(target, updates);
  EXPECT_TRUE(report.put_back);
  EXPECT_TRUE(fs::exists(target / "vantrel-package.json"));
}

// An interrupted swap of an earlier version moved the install aside and died: the next swap
// puts it back before it starts, so that a failure then leaves the old version, not nothing.
TEST(Install, SwapPutsBackAnInstallAnEarlierSwapLeftAside) {
  MakerEnv env;
  Package old_pkg(env.root(), "0.1.2");
  Package pkg(env.root(), "0.2.0");
  SwapRun s(env.root() / "run", old_pkg, pkg);
  fs::rename(s.target, fs::path(s.target.string() + ".ota_bak"));
  fs::remove_all(s.source);  // and this swap fails: its new version is gone
  // Not killed, but not a success either: the script ended by itself after finding its source
  // gone.
  ASSERT_FALSE(s.run(0));
  EXPECT_EQ(runnable_version(s.target).value_or(""), "0.1.2");
  // The note is the version, a tab, a word for the reason and a line end.
  EXPECT_EQ(platform::read_file(s.outcome).value_or(""), "0.2.0\tsource\n");
}

TEST(Install, RefusedReleasesReplaceNothing) {
  Install t;
  MakerEnv elsewhere;
  SigningKey forger(elsewhere.root() / "f.key");
  // Digest, size and address are those of the real package, so the signature is the one thing
  // wrong with this release.
  ReleaseSpec forged_spec;
  forged_spec.sha256 = t.pkg.sha256;
  forged_spec.size = t.pkg.size;
  forged_spec.urls = {t.url()};
  auto forged =
      updater::start_ota_update(t.app, false, to_manifest(sign_release(forger, forged_spec)));
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.error_kind(), "updater.signature_rejected");

  ReleaseSpec older;
  // Signed with the right key, yet 0.1.1 is below the installed 0.1.2. The digest belongs to the
  // 0.2.0 package, which does not matter, because the refusal comes before a download.
  older.version = "0.1.1";
  auto down = updater::start_ota_update(t.app, false, t.manifest(older));
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error_kind(), "updater.downgrade");
  EXPECT_EQ(down.failure().kind.fields,
            (common::ErrorFields{{"version", "0.1.1"}, {"current", "0.1.2"}}));
  // Both refusals come back from start_ota_update itself, so the application has not been sent a
  // single progress event.
  EXPECT_TRUE(t.app.events().empty());
  EXPECT_EQ(t.installed_version(), "0.1.2");
}

TEST(Install, DamagedDownloadsFailWithTheirTexts) {
  Install t;
  t.mirror.control(
      "file",
      {{"name", "short.tar.gz"}, {"path", t.pkg.path.string()}, {"truncate_at", t.pkg.size / 2}});
  struct Case {
    ReleaseSpec spec;
    std::string want;
  };
  ReleaseSpec wrong_digest;
  wrong_digest.sha256 = std::string(64, 'b');
  ReleaseSpec truncated;
  truncated.urls = {t.url("short.tar.gz")};
  // The first mirror answers 404 and the run goes on to the second, whose file does not match the
  // digest. The final text joins both failures in the order of the mirrors.
  ReleaseSpec missing_then_wrong;
  missing_then_wrong.urls = {t.url("nothing.tar.gz"), t.url()};
  missing_then_wrong.sha256 = std::string(64, 'c');
  Case cases[] = {
      {wrong_digest, "镜像 #1 SHA-256 摘要不匹配（期望 bbbbbbbbbbbb…，实际 " +
                         t.pkg.sha256.substr(0, 12) + "…）"},
      {truncated, "镜像 #1: 网络流读取中断: "},
      {missing_then_wrong, "镜像 #1 返回 HTTP 404 Not Found；镜像 #2 SHA-256 摘要不匹配"},
  };
  for (const auto& c : cases) {
    // A recorder per case, so wait_final cannot answer with the "failed" of the case before.
    RecordingApp app;
    ASSERT_TRUE(wait_until([] { return !updater::ota_in_progress(); }));
    auto started = updater::start_ota_update(app, false, t.manifest(c.spec));
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(app.wait_final(), "failed");
    const auto last = app.events().back();
    const std::string err = last["error"].get<std::string>();
    EXPECT_EQ(last["error_kind"], "updater.download_failed") << err;
    // Compares the beginning only, since what follows depends on the transfer library or on the
    // package's digest.
    EXPECT_EQ(last["error_fields"]["detail"].get<std::string>().rfind(c.want, 0), 0u) << err;
    EXPECT_EQ(last["message"], last["error"]);
    // Each mirror's connecting line names the mirror it tries, which the interface words.
    std::vector<int> mirrors;
    for (const auto& e : app.events())
      if (e["stage"] == "downloading" && !e["mirror"].is_null()) mirrors.push_back(e["mirror"]);
    EXPECT_EQ(mirrors.size(), c.spec.urls.empty() ? 1u : c.spec.urls.size()) << err;
    // Mirrors are numbered from 1 in the manifest's order, and one connecting line for each shows
    // that no mirror was tried twice.
    for (std::size_t i = 0; i < mirrors.size(); ++i) EXPECT_EQ(mirrors[i], int(i + 1));
    EXPECT_FALSE(t.leftovers()) << "no .part file is left";
    EXPECT_EQ(t.installed_version(), "0.1.2");
    EXPECT_EQ(app.exit_code(), -1);
  }
}

TEST(Install, StalledAndOversizedTransfersEndWithClearTexts) {
  Install t;
  const std::uint64_t half = t.pkg.size / 2;
  t.mirror.control("file", {{"name", "stall.tar.gz"},
                            {"path", t.pkg.path.string()},
                            {"stall_after", half},
                            {"stall_seconds", 8}});
  // Without a length in the answer, the excess shows only as the bytes arrive. The 3 MiB of
  // padding have to be more than kDownloadSizeMargin, or the transfer would be let through to the
  // digest check.
  t.mirror.control("file", {{"name", "endless.tar.gz"},
                            {"path", t.pkg.path.string()},
                            {"content_length", nullptr},
                            {"pad_to", t.pkg.size + 3 * 1024 * 1024}});
  // Here the answer states the larger length itself and must end in the same text as the case
  // without one.
  t.mirror.control("file", {{"name", "big.tar.gz"},
                            {"path", t.pkg.path.string()},
                            {"content_length", t.pkg.size + 5 * 1024 * 1024},
                            {"pad_to", t.pkg.size + 5 * 1024 * 1024}});
  // Written the way the message writes it: one decimal, in units of 1048576 bytes. The test
  // package is so small that this comes to 0.0.
  const std::string size_mb = [&] {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(t.pkg.size) / 1048576.0);
    return std::string(b);
  }();
  struct Case {
    std::string file, want;
  } cases[] = {
      {"stall.tar.gz", "镜像 #1: 下载停滞（连续 2 秒低于 1 KB/s），已放弃该镜像"},
      {"endless.tar.gz", "镜像 #1: 下载内容超过公布的安装包大小（" + size_mb + " MB），已中止"},
      {"big.tar.gz", "镜像 #1: 下载内容超过公布的安装包大小（" + size_mb + " MB），已中止"},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    ASSERT_TRUE(wait_until([] { return !updater::ota_in_progress(); }));
    ReleaseSpec spec;
    spec.urls = {t.url(c.file)};
    updater::OtaRunOptions opts;
    opts.stall_seconds = 2;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(updater::start_ota_update(app, false, t.manifest(spec), opts).ok());
    ASSERT_EQ(app.wait_final(), "failed") << c.file;
    EXPECT_EQ(app.events().back()["error_kind"], "updater.download_failed") << c.file;
    EXPECT_EQ(app.events().back()["error_fields"]["detail"], c.want) << c.file;
    // The mirror pauses for 8 seconds and the limit is 2, so the bound leaves room for a slow
    // machine while catching a run that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << c.file;
    EXPECT_FALSE(t.leftovers()) << c.file;
    EXPECT_EQ(t.installed_version(), "0.1.2");
  }
  // A size of 0 means that none was announced, and a fixed ceiling applies. Otherwise the bound is
  // the announced size plus the margin, so 100 gives 100 + kDownloadSizeMargin.
  EXPECT_EQ(updater::download_size_bound(0), updater::kUnannouncedSizeCeiling);
  EXPECT_EQ(updater::download_size_bound(100), 100 + updater::kDownloadSizeMargin);
}

TEST(Install, CancelEndsTheDownloadAndInstallsNothing) {
  Install t;
  ASSERT_TRUE(wait_until([] { return !updater::ota_in_progress(); }));
  // A cancel with no update running is refused by its kind, which the interface words.
  const auto idle_cancel = updater::cancel_ota_update();
  ASSERT_FALSE(idle_cancel.ok());
  EXPECT_EQ(idle_cancel.failure().kind.name, "updater.not_running");
  EXPECT_TRUE(idle_cancel.failure().kind.fields.empty());
  t.mirror.control("file", {{"name", "slow.tar.gz"},
                            {"path", t.pkg.path.string()},
                            {"stall_after", t.pkg.size / 2},
                            {"stall_seconds", 8}});
  ReleaseSpec spec;
  spec.urls = {t.url("slow.tar.gz")};
  ASSERT_TRUE(updater::start_ota_update(t.app, false, t.manifest(spec)).ok());
  // The mirror sends half the package, then nothing: the run waits in the transfer, as its
  // progress says (waited for, bounded, never a moment's sleep).
  // The half already written to the partial download file is the sign.
  const auto in_transfer = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(platform::pm_home_dir() / "updates", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".part") && entry.file_size(ec) >= t.pkg.size / 2) return true;
    }
    return false;
  };
  // The wait is bounded so that a download that does not start fails the assertion below instead
  // of hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!in_transfer() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(in_transfer()) << "the download never started";
  ASSERT_TRUE(updater::ota_in_progress());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(updater::cancel_ota_update().ok());
  ASSERT_EQ(t.app.wait_final(), "cancelled");
  // The mirror would stay silent for 8 seconds, so ending within 5 shows that the cancel breaks
  // into the transfer and does not wait for data.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(t.app.events().back()["message"],
            updater::updater_error(updater::UpdaterErrorKind::kCancelled).text);
  // A cancel is not a failure: the text goes into "message" and "error" stays null, where a failed
  // run fills both with the same text.
  EXPECT_TRUE(t.app.events().back()["error"].is_null());
  EXPECT_EQ(t.app.exit_code(), -1);
  EXPECT_FALSE(t.leftovers());
  EXPECT_EQ(t.installed_version(), "0.1.2");
  EXPECT_TRUE(wait_until([] { return !updater::ota_in_progress(); }));
}

TEST(Install, PackageWithoutTheAppIsRefused) {
  Install t;
  // Whole except for the platform in its own record. Digest, size and the manifest's platform are
  // right, so the download passes and the refusal comes from looking into the unpacked package.
  Package wrong(t.env.root() / "wrong", "0.2.0", "linux-other");
  t.mirror.control("file", {{"name", "w.tar.gz"}, {"path", wrong.path.string()}});
  ReleaseSpec spec;
  spec.sha256 = wrong.sha256;
  spec.size = wrong.size;
  spec.urls = {t.url("w.tar.gz")};
  ASSERT_TRUE(updater::start_ota_update(t.app, false, t.manifest(spec)).ok());
  ASSERT_EQ(t.app.wait_final(), "failed");
  EXPECT_EQ(
      t.app.events().back()["error"].get<std::string>().rfind("安装包内未找到应用程序包: ", 0), 0u);
  EXPECT_EQ(t.app.events().back()["error_kind"], "updater.package_app_missing");
  EXPECT_FALSE(t.leftovers());
  EXPECT_EQ(t.installed_version(), "0.1.2");
}

TEST(Install, PackagesThatCannotRunWhereTheyAreInstalledAreRefusedBeforeTheSwap) {
  Install t;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> shape;
    // Each refusal is a kind the interface words in its own language, with the field it names.
    std::string kind;
    // For a package without its runtime folder the field names one file, runtime/core/schema.sql,
    // not the folder or a list of what is absent.
    common::Json fields;
  } cases[] = {
      {"up",
       [](const fs::path& app) { fs::create_directory_symlink("..", app / "up"); },
       "updater.unpack_failed",
       {{"detail", "link pointing outside the package: Vantrel/up"}}},
      {"back",
       [](const fs::path& app) { fs::create_directory_symlink("../Vantrel/runtime", app / "rt"); },
       "updater.unpack_failed",
       {{"detail", "link pointing outside the package: Vantrel/rt"}}},
      {"nobridge",
       [](const fs::path& app) { fs::remove(app / "vantrel-bridge.so"); },
       "updater.package_incomplete",
       {{"file", "vantrel-bridge.so"}}},
      {"noruntime",
       [](const fs::path& app) { fs::remove_all(app / "runtime"); },
       "updater.package_incomplete",
       {{"file", "runtime/core/schema.sql"}}},
      {"noocr",
       [](const fs::path& app) {
         fs::remove(app / "runtime" / "engines" / "vlm-scan-transcription" / "scripts" /
                    "local_ocr.py");
       },
       "updater.package_incomplete",
       {{"file", "runtime/engines/vlm-scan-transcription/scripts/local_ocr.py"}}},
  };
  // Both link cases leave the package folder on their way. "../Vantrel/runtime" comes back inside,
  // but only while the folder has that name, and it is refused like the plain "..".
  for (const auto& c : cases) {
    // The packages share version 0.2.0, and with it their stage and archive names, so each is
    // built in a folder of its own.
    Package bad(t.env.root() / c.name, "0.2.0", platform::platform_id(), c.shape);
    t.mirror.control("file", {{"name", c.name + ".tar.gz"}, {"path", bad.path.string()}});
    ReleaseSpec spec;
    spec.sha256 = bad.sha256;
    spec.size = bad.size;
    spec.urls = {t.url(c.name + ".tar.gz")};
    RecordingApp app;
    ASSERT_TRUE(wait_until([] { return !updater::ota_in_progress(); }));
    ASSERT_TRUE(updater::start_ota_update(app, false, t.manifest(spec)).ok());
    ASSERT_EQ(app.wait_final(), "failed") << c.name;
    const auto last = app.events().back();
    EXPECT_EQ(last["error_kind"], c.kind) << last.dump();
    EXPECT_EQ(last["error_fields"], c.fields) << last.dump();
    EXPECT_EQ(app.exit_code(), -1) << c.name;
    EXPECT_FALSE(t.leftovers()) << c.name;
    // The script is written after the package checks, so its absence shows that the run stopped
    // before the installed folder could be touched.
    EXPECT_FALSE(fs::exists(t.env.data_dir() / "updates" / "apply_ota.sh"))
        << "no swap was prepared";
    EXPECT_EQ(t.installed_version(), "0.1.2");
  }
}

TEST(Install, TargetChecks) {
  MakerEnv env;
  // What is refused: a relative path, the root, a system folder even with a slash at its end, the
  // home folder itself, and an existing folder without a package record.
  EXPECT_TRUE(updater::target_refusal("relative/Vantrel"));
  EXPECT_TRUE(updater::target_refusal("/"));
  EXPECT_TRUE(updater::target_refusal("/usr/"));
  EXPECT_EQ(updater::target_refusal("/usr/")->kind.name, "updater.target_unsafe");
  EXPECT_TRUE(updater::target_refusal(env.home()));
  fs::create_directories(env.root() / "other");
  EXPECT_TRUE(updater::target_refusal(env.root() / "other"))
      << "a folder that is not an installation";
  // A folder that does not exist yet is accepted, as there is nothing in it to lose.
  EXPECT_FALSE(updater::target_refusal(env.root() / "absent"));
  // The presence of the record is what marks an installation; an empty object is enough to turn
  // the refusal of the same folder around.
  std::ofstream(env.root() / "other" / "vantrel-package.json") << "{}";
  EXPECT_FALSE(updater::target_refusal(env.root() / "other"));
  EXPECT_EQ(updater::resolve_target_app_bundle(), env.home() / ".local" / "opt" / "Vantrel");
}

TEST(Install, MirrorRules) {
  // The space and the slash are dropped while letters, digits and dots stay, so a version cannot
  // add a folder to the path of the file named after it.
  EXPECT_EQ(updater::sanitize_version_for_filename("0.2.0 beta/1"), "0.2.0beta1");
  EXPECT_TRUE(updater::is_domestic_mirror("https://dl.vantrel.cn/x"));
  // Hosts ending in .cn count as domestic, whoever they belong to; the same kind of host under
  // .com does not.
  EXPECT_TRUE(updater::is_domestic_mirror("https://x.example.cn/y"));
  EXPECT_FALSE(updater::is_domestic_mirror("https://x.example.com/y"));
}

}  // namespace
