/*
 * Installs a signed release over the present application. start_ota_update verifies the manifest,
 * claims the in-process flag and starts a detached thread on run_ota_pipeline. That orders the
 * mirrors, takes the per-user lock, downloads and hashes the package, unpacks and checks it,
 * checks the target folder, then starts a swap script and asks the application to exit. Progress
 * and failures reach the interface as events. g_in_progress and g_cancel are shared with callers:
 * a cancel request sets the second, which the transfer polls and the pipeline tests between steps.
 */
#include "updater/install.h"

#include "common/error_json.h"
#include "common/json_parse.h"
#include "common/text.h"
#include "updater/leftovers.h"
#include "updater/updater_errors.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "auth/gateway.h"
#include "edition/edition.h"
#include "net/http.h"
#include "platform/archive.h"
#include "platform/data_dir.h"
#include "platform/paths.h"
#include "platform/swap_script.h"
#include "shell/bridge_module_file.h"
#include "state/runtime_sync.h"
#include "updater/version.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

// The folder of a package that is installed.
constexpr const char* kAppFolder = "Vantrel";

// Claimed by start_ota_update and cleared when its worker ends, so this process has one run at a
// time; UpdateLock covers the user's other processes.
std::atomic<bool> g_in_progress{false};
std::atomic<bool> g_cancel{false};

// Mainland mirror domains: the maker's and the sister edition's web and mainland domains, and
// two mainland object-storage services.
constexpr const char* kDomesticMirrors[] = {"vantrel.com", "vantrel.cn",   "pellmoor.com",
                                            "pellmoor.cn", "aliyuncs.com", "myqcloud.com"};

// Swallows whatever dump or emit throws, so a failing interface cannot break an update. Invalid
// UTF-8, which a server's reason text may hold, is replaced when dumped.
void emit_event(shell::AppHandle& app, OtaProgressEvent e) {
  try {
    app.emit(kOtaProgressEvent,
             to_json(e).dump(-1, ' ', false, common::OJson::error_handler_t::replace));
  } catch (...) {
  }
}

// Forces percent into 0 to 100 and leaves the mirror at 0, which to_json writes as null; only the
// connecting event of a download carries a mirror number.
void emit_progress(shell::AppHandle& app, const std::string& stage, std::uint64_t done,
                   std::uint64_t total, const std::string& message, double percent,
                   std::optional<common::Error> error = std::nullopt) {
  OtaProgressEvent e{.stage = stage,
                     .downloaded_bytes = done,
                     .total_bytes = total,
                     .percent = std::min(100.0, std::max(0.0, percent)),
                     .message = message,
                     .mirror = 0,
                     .error = std::nullopt,
                     .error_kind = {}};
  if (error) {
    e.error = std::move(error->text);
    e.error_kind = std::move(error->kind);
  }
  emit_event(app, std::move(e));
}

// Units of 1048576 bytes with one decimal: 52428800 bytes give "50.0".
std::string mb(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// Lets a unique_ptr free the digest context on every way out of a download.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Two lower-case digits a byte, high half first: the byte 0xA7 gives "a7".
std::string hex(const unsigned char* p, unsigned n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

void remove_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// kNext sends the pipeline on to the following mirror; kAbort ends the whole run.
enum class Attempt { kGood, kNext, kAbort };

struct MirrorOutcome {
  Attempt kind = Attempt::kNext;
  std::string text;  // the mirror's record, or the run's error for kAbort
  // Comes with kAbort and an empty text; the pipeline turns it into a kCancelled error, which the
  // interface gets as "cancelled" and not as "failed".
  bool cancelled = false;
};

// Makes one attempt at one mirror. The bytes are written to `part` and hashed as they arrive, and
// `part` takes the name `image` only once the digest matches the manifest. The callbacks just
// record what went wrong and return false; the outcome is chosen after the stream has ended, with
// the specific causes tested before the general transport error.
MirrorOutcome download_from_mirror(shell::AppHandle& app, const net::Client& client, int n,
                                   const std::string& url, const ReleaseManifestPayload& p,
                                   const fs::path& part, const fs::path& image,
                                   long stall_seconds) {
  std::error_code ec;
  // Each attempt starts from nothing: bytes of a former mirror or run are not resumed.
  fs::remove(part, ec);
  OtaProgressEvent connecting{
      .stage = "downloading",
      .downloaded_bytes = 0,
      .total_bytes = p.dmg_size_bytes,
      .percent = 0.5,
      .message = n == 1 ? "正在连接高速镜像下载更新包…" : "正在自动切换备用镜像下载更新包…",
      .mirror = n,
      .error = std::nullopt,
      .error_kind = {}};
  emit_event(app, std::move(connecting));

  int fd = -1;
  std::uint64_t total = 0, received = 0;
  long bad_status = 0;
  std::string bad_reason;
  std::optional<std::string> abort_text, write_error;
  bool head_seen = false, oversized = false;
  // The limit comes from the signed manifest, so a mirror cannot raise it by sending a larger
  // length.
  const std::uint64_t bound = download_size_bound(p.dmg_size_bytes);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md(EVP_MD_CTX_new());
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  auto last_event = std::chrono::steady_clock::now();

  net::HeadFn on_head = [&](long status, const std::string& reason,
                            std::optional<std::uint64_t> length) {
    // Tells a mirror that never answered from one that broke off later, when the failure text is
    // chosen.
    head_seen = true;
    if (status < 200 || status > 299) {
      bad_status = status;
      bad_reason = reason;
      return false;
    }
    // Used for the progress figures only: the mirror's own length if it gives one above 0, else
    // the announced size.
    total = length && *length > 0 ? *length : p.dmg_size_bytes;
    if (length && *length > bound) {
      oversized = true;
      return false;
    }
    // O_NOFOLLOW makes the open fail on a symbolic link, so the download is not written through
    // one. Failing to create the file is a local fault that another mirror would not cure, hence
    // the abort.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      abort_text = "创建临时安装包文件失败: " + std::string(std::strerror(errno));
      return false;
    }
    // The mode given to open applies only to a new file and is narrowed by the umask; this sets it
    // exactly.
    fchmod(fd, 0600);
    return true;
  };
  net::DataFn on_data = [&](const char* data, std::size_t size) {
    // Counts the bytes that really arrive, since the length may be missing or wrong, and tests
    // before writing so that the file never grows past the bound.
    if (received + size > bound) {
      oversized = true;
      return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; after
    // EINTR the same bytes are offered again.
    while (done < size) {
      ssize_t w = ::write(fd, data + done, size - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        write_error = "写入本地磁盘失败: " + std::string(std::strerror(errno));
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    // Reached only when the whole chunk is on file, so the digest covers the same bytes in the
    // same order as the file.
    EVP_DigestUpdate(md.get(), data, size);
    received += size;
    auto now = std::chrono::steady_clock::now();
    // At most one event every 120 ms, so a fast transfer does not flood the interface.
    if (now - last_event >= std::chrono::milliseconds(120)) {
      last_event = now;
      if (total > 0) {
        // The download fills 1 to 86 of the bar; verifying (88), unpacking (92), installing (97)
        // and restarting (100) follow. Half of the bytes gives 0.5 * 86 = 43.
        double pct = std::clamp(static_cast<double>(received) / static_cast<double>(total) * 86.0,
                                1.0, 86.0);
        emit_progress(app, "downloading", received, total,
                      "正在下载更新包 (" + mb(received) + " MB / " + mb(total) + " MB)…", pct);
      } else {
        // Without a total there is no fraction to show, so the bar rests at 45 and only the byte
        // count moves.
        emit_progress(app, "downloading", received, total,
                      "正在下载更新包 (" + mb(received) + " MB)…", 45);
      }
    }
    return true;
  };

  net::Request req;
  req.url = url;
  // This is how cancel_ota_update reaches a transfer that is under way.
  req.cancelled = [] { return g_cancel.load(); };
  net::TransportError err;
  auto status = client.stream(req, on_head, on_data, &err);
  if (fd >= 0) ::close(fd);
  const std::string num = std::to_string(n);
  // The part file is left to run_ota_pipeline, which removes it after any fatal outcome.
  if (abort_text) return {Attempt::kAbort, *abort_text};
  // The flag is tested as well, so a cancel that arrives with the last bytes counts even though
  // the transfer itself succeeded.
  if (err.cancelled || g_cancel.load()) {
    fs::remove(part, ec);
    return {Attempt::kAbort, {}, true};
  }
  if (oversized) {
    fs::remove(part, ec);
    return {Attempt::kNext, "镜像 #" + num + ": 下载内容超过公布的安装包大小（" +
                                mb(p.dmg_size_bytes) + " MB），已中止"};
  }
  // on_head returned before it opened the part file, so there is nothing to remove.
  if (bad_status != 0)
    return {Attempt::kNext,
            "镜像 #" + num + " 返回 HTTP " + net::status_text(bad_status, bad_reason)};
  if (!status) {
    fs::remove(part, ec);
    if (write_error) return {Attempt::kNext, "镜像 #" + num + ": " + *write_error};
    // A stall before the response head is reported as a failed connection below, not as a stalled
    // download.
    if (err.stalled && head_seen)
      return {Attempt::kNext, "镜像 #" + num + ": 下载停滞（连续 " + std::to_string(stall_seconds) +
                                  " 秒低于 1 KB/s），已放弃该镜像"};
    if (!head_seen)
      return {Attempt::kNext, "镜像 #" + num + " 连接失败: " + net::format_transport_error(err)};
    return {Attempt::kNext,
            "镜像 #" + num + ": 网络流读取中断: " + net::format_transport_error(err)};
  }

  emit_progress(app, "verifying", received, total, "下载完成，正在校验 SHA-256 哈希完整性…", 88);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  const std::string got = hex(digest, len);
  // The manifest may give the digest in capitals or with blanks around it, while hex gives lower
  // case.
  const std::string want = common::ascii_lower(common::trim_ascii(p.dmg_sha256));
  if (got != want) {
    fs::remove(part, ec);
    return {Attempt::kNext, "镜像 #" + num + " SHA-256 摘要不匹配（期望 " + want.substr(0, 12) +
                                "…，实际 " + got.substr(0, 12) + "…）"};
  }
  // The pipeline puts both names in one folder, so the rename is a single step on one file system
  // and a half-written file never stands under the image name.
  fs::remove(image, ec);
  fs::rename(part, image, ec);
  if (ec) return {Attempt::kAbort, "移动已完成安装包失败: " + ec.message()};
  return {Attempt::kGood, {}};
}

}  // namespace

// Gives nothing on success. Otherwise the failure's first member tells the pipeline whether to
// stop (true) or to try the next mirror (false).
std::optional<DownloadFailure> download_package(shell::AppHandle& app, const net::Client& client,
                                                int mirror_no, const std::string& url,
                                                const ReleaseManifestPayload& payload,
                                                const fs::path& part, const fs::path& image,
                                                long stall_seconds) {
  MirrorOutcome r =
      download_from_mirror(app, client, mirror_no, url, payload, part, image, stall_seconds);
  if (r.kind == Attempt::kGood) return std::nullopt;
  return DownloadFailure{r.kind == Attempt::kAbort, r.text, r.cancelled};
}

// The record marks a folder as an installation of this application: resolve_target_app_bundle
// searches for it, and target_refusal will not let an existing folder without it be replaced.
bool has_package_record(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "vantrel-package.json", ec);
}

namespace {

// The deleter of the worker's guard: it clears the flag and frees nothing.
void clear_flag(std::atomic<bool>* flag) { flag->exchange(false); }

}  // namespace

common::OJson to_json(const OtaProgressEvent& e) {
  common::OJson j;
  j["stage"] = e.stage;
  j["downloaded_bytes"] = e.downloaded_bytes;
  j["total_bytes"] = e.total_bytes;
  j["percent"] = e.percent;
  j["message"] = e.message;
  j["mirror"] = e.mirror > 0 ? common::OJson(e.mirror) : common::OJson(nullptr);
  j["error"] = common::or_null(e.error);
  // Both keys are written in either case, null when the event has no error kind, so the reader
  // finds the same shape each time.
  if (e.error_kind.name.empty()) {
    j["error_kind"] = nullptr;
    j["error_fields"] = nullptr;
  } else {
    j["error_kind"] = e.error_kind.name;
    j["error_fields"] = common::error_fields_json(e.error_kind.fields);
  }
  return j;
}

bool ota_in_progress() { return g_in_progress.load(); }

// An announced size of 0 means unknown and gives the fixed ceiling; 50000000 gives 50000000 plus
// the margin.
std::uint64_t download_size_bound(std::uint64_t announced) {
  return announced == 0 ? kUnannouncedSizeCeiling : announced + kDownloadSizeMargin;
}

// Only leaves a request and returns before the run has stopped; the worker sends "cancelled" once
// it notices. After the last test, just before the "installing" event, a request no longer stops
// the run.
common::Status cancel_ota_update() {
  if (!g_in_progress.load()) return updater_error(UpdaterErrorKind::kNotRunning);
  g_cancel.store(true);
  return common::ok_status();
}

// Handed to the swap script in SwapPaths and read back by take_install_failure.
fs::path install_outcome_path() {
  return platform::pm_home_dir() / "updates" / "last_install_failed";
}

// Deletes the note as soon as it is read, so a failure is told once. Only the first line counts:
// the version, a tab and the step that failed.
std::optional<std::string> take_install_failure() {
  const fs::path note = install_outcome_path();
  auto text = platform::read_file(note);
  if (!text) return std::nullopt;
  std::error_code ec;
  fs::remove(note, ec);
  std::string line = text->substr(0, text->find('\n'));
  // "1.4.0", a tab and "copy" give version 1.4.0 and step "copy". Without a tab the whole line is
  // the version, the step is empty and the general reason below is used.
  const auto tab = line.find('\t');
  const std::string version = common::trim_ascii(line.substr(0, tab));
  const std::string step = tab == std::string::npos ? "" : common::trim_ascii(line.substr(tab + 1));
  // The version in the note is the one now running, so it did get installed and there is no
  // failure to tell.
  if (!version.empty() && compare_semver(version, kRunningVersion) == 0) return std::nullopt;
  std::string why = "替换安装目录失败";
  if (step == "source")
    why = "解包后的新版本文件已缺失";
  else if (step == "copy")
    why = "复制新版本文件失败";
  else if (step == "backup")
    why = "无法移开当前版本";
  return "上次更新" + (version.empty() ? std::string() : " v" + version) + " 未能安装（" + why +
         "），已继续使用当前版本 v" + std::string(kRunningVersion) + "。请重新下载并安装更新。";
}

// A plain substring test on the lower-cased URL, not a parse of its host. The last test also takes
// in mainland hosts outside the table when a path follows them.
bool is_domestic_mirror(const std::string& url) {
  const std::string u = common::ascii_lower(url);
  for (const char* d : kDomesticMirrors)
    if (u.find(d) != std::string::npos) return true;
  return u.find(".cn/") != std::string::npos;
}

// Drops every other character, the slash included, so the result adds no folder level to the names
// built from it: "1.4.0/beta+2" becomes "1.4.0beta2".
std::string sanitize_version_for_filename(const std::string& version) {
  std::string out;
  for (char c : version)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_')
      out += c;
  return out;
}

// Walks up from the running program to the nearest folder with a package record, so the copy in
// use is the one replaced. A program outside any package gets the per-user folder at the end.
fs::path resolve_target_app_bundle() {
  if (auto exe = platform::executable_path()) {
    for (fs::path dir = exe->parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (has_package_record(dir)) return dir;
      // The parent of the root is the root itself, so without this break the loop would not end.
      if (dir == dir.root_path()) break;
    }
  }
  return platform::home_dir() / ".local" / "opt" / "Vantrel";
}

// The target is about to be replaced, so a wrong one would cost unrelated files. It refuses a
// relative path, a system folder or the home folder, and anything existing without a package
// record. A target that does not exist yet is accepted.
std::optional<common::Error> target_refusal(const fs::path& target) {
  const common::Error refusal =
      updater_error(UpdaterErrorKind::kTargetUnsafe, {{"target", target.string()}});
  if (!target.is_absolute()) return refusal;
  const fs::path t = target.lexically_normal();
  std::error_code ec;
  const fs::path home = fs::weakly_canonical(platform::home_dir(), ec).lexically_normal();
  const fs::path canon = fs::weakly_canonical(t, ec).lexically_normal();
  static const char* kProtected[] = {
      "/",      "/bin", "/boot", "/dev",     "/etc",     "/home",      "/lib",           "/lib64",
      "/media", "/mnt", "/opt",  "/proc",    "/root",    "/run",       "/sbin",          "/srv",
      "/sys",   "/tmp", "/usr",  "/usr/bin", "/usr/lib", "/usr/local", "/usr/local/bin", "/var"};
  // Tested both as written and with symbolic links resolved, so a link that leads to a protected
  // folder is refused too.
  for (const fs::path& p : {t, canon}) {
    // Normalising can leave a slash at the end: "/opt/x/.." becomes "/opt/", is trimmed to "/opt"
    // and matches the table. The size test keeps "/" itself whole.
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    for (const char* prot : kProtected)
      if (s == prot) return refusal;
    if (!home.empty() && fs::path(s) == home) return refusal;
  }
  // symlink_status looks at the link itself, so a dangling link counts as existing and is refused,
  // since no record is found behind it.
  if (fs::exists(fs::symlink_status(t, ec)) && !has_package_record(t)) return refusal;
  return std::nullopt;
}

// Checks the unpacked folder before the installed one is touched: the folder, the program, the
// bridge module, the runtime files, then the record against the manifest. lstat does not follow a
// final symbolic link, so a link cannot stand in for the folder, the program or the module.
common::Status verify_package_app(const fs::path& app_dir, const ReleaseManifestPayload& p) {
  const common::Error refusal =
      updater_error(UpdaterErrorKind::kPackageAppMissing, {{"folder", app_dir.string()}});
  struct stat st {};
  if (lstat(app_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refusal;
  const fs::path exe = app_dir / "vantrel";
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
    return refusal;
  // The browser bridge's module: without it the installed application could not serve.
  if (lstat((app_dir / shell::kBridgeModuleFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return updater_error(UpdaterErrorKind::kPackageIncomplete,
                         {{"file", shell::kBridgeModuleFile}});
  if (auto missing = state::missing_runtime_file(app_dir / "runtime"))
    return updater_error(UpdaterErrorKind::kPackageIncomplete,
                         {{"file", (fs::path("runtime") / *missing).string()}});
  auto text = platform::read_file(app_dir / "vantrel-package.json");
  if (!text) return refusal;
  try {
    auto j = common::parse_json(*text);
    // A missing key falls back to null, so missing and non-text values are refused alike and the
    // reads below find strings.
    if (!j.is_object() || !j.value("version", common::Json()).is_string() ||
        !j.value("platform", common::Json()).is_string())
      return refusal;
    // Ties the contents to the verified manifest: a package for another version or platform is
    // refused even when its digest matched.
    if (j["version"].get<std::string>() != p.version ||
        j["platform"].get<std::string>() != release_platform())
      return refusal;
  } catch (...) {
    return refusal;
  }
  return common::ok_status();
}

// Returns as soon as the worker is started; what fails later arrives only as events. The manifest
// is verified here whatever the caller has checked. `app` is captured by reference and must
// outlive the detached thread, while the payload and the options are copied.
common::Status start_ota_update(shell::AppHandle& app, bool compliance_lock,
                                const SignedReleaseManifest& manifest,
                                const OtaRunOptions& options) {
  VerifyResult verified = verify_release_manifest_inner(manifest);
  if (!verified.ok()) return verified.failure.error();
  const ReleaseManifestPayload payload = *verified.payload;
  // The same version is refused as well as an older one: with 1.4.0 running, both 1.4.0 and 1.3.9
  // give kDowngrade.
  if (compare_semver(payload.version, kRunningVersion) <= 0)
    return updater_error(UpdaterErrorKind::kDowngrade,
                         {{"version", payload.version}, {"current", std::string(kRunningVersion)}});
  bool expected = false;
  // Test and claim are one atomic step, so of two calls at the same moment only one goes on.
  if (!g_in_progress.compare_exchange_strong(expected, true))
    return updater_error(UpdaterErrorKind::kBusy);
  // Cleared before the worker starts, so a request left over from an earlier run cannot stop this
  // one.
  g_cancel.store(false);
  try {
    std::thread([&app, compliance_lock, payload, options] {
      pthread_setname_np(pthread_self(), "vt-ota");
      // Stands first in the thread, so the flag is cleared after the closing event has been sent
      // and on every way out; until then another start gives kBusy.
      std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> guard(&g_in_progress,
                                                                             &clear_flag);
      std::optional<common::Error> failure;
      try {
        auto r = run_ota_pipeline(app, compliance_lock, payload, options);
        if (!r.ok()) failure = r.failure();
      } catch (const std::exception& e) {
        failure = common::Error{std::string("更新任务异常: ") + e.what()};
      } catch (...) {
        failure = common::Error{"更新任务异常"};
      }
      // A cancel is the user's choice, so its event carries the text but no error.
      if (failure && failure->kind.name == error_kind_name(UpdaterErrorKind::kCancelled))
        emit_progress(app, "cancelled", 0, 0, failure->text, 0);
      else if (failure)
        emit_progress(app, "failed", 0, 0, failure->text, 0, *failure);
    }).detach();
  } catch (const std::exception& e) {
    // No thread was started, so no guard exists to clear the flag.
    g_in_progress.exchange(false);
    return common::Error{std::string("更新任务异常: ") + e.what()};
  }
  return common::ok_status();
}

// Runs on the worker thread, from the mirror order to the hand-over. Every return before the
// script is launched leaves the installed application as it was.
common::Status run_ota_pipeline(shell::AppHandle& app, bool compliance_lock,
                                const ReleaseManifestPayload& payload,
                                const OtaRunOptions& options) {
  // 1-2: mirror order.
  const bool prefer_cn = auth::ordered_ota_gateways(compliance_lock).prefer_cn_mirrors;
  // With A and C abroad and B on the mainland, the list A, B, C becomes B, A, C when mainland
  // mirrors are preferred and A, C, B otherwise; each group keeps the manifest's order.
  std::vector<std::string> first, second;
  for (const auto& raw : payload.download_urls) {
    const std::string u = common::trim_ascii(raw);
    if (u.size() < 8 || u.rfind("https://", 0) != 0) continue;
    (is_domestic_mirror(u) == prefer_cn ? first : second).push_back(u);
  }
  std::vector<std::string> mirrors = first;
  mirrors.insert(mirrors.end(), second.begin(), second.end());
  // Under the lock the other mirrors are dropped, not just moved back, so with no mainland mirror
  // the run ends instead of falling back to them.
  if (compliance_lock) {
    std::vector<std::string> domestic;
    for (const auto& m : mirrors)
      if (is_domestic_mirror(m)) domestic.push_back(m);
    if (domestic.empty()) return updater_error(UpdaterErrorKind::kNoDomesticMirror);
    mirrors = std::move(domestic);
  } else if (mirrors.empty()) {
    return updater_error(UpdaterErrorKind::kNoMirror);
  }

  // 3-4: the updates folder and the names of this run's files.
  const fs::path updates = platform::pm_home_dir() / "updates";
  std::error_code ec;
  fs::create_directories(updates, ec);
  if (ec) return updater_error(UpdaterErrorKind::kCacheFolderFailed, {{"detail", ec.message()}});
  ::chmod(updates.c_str(), 0700);
  // One update at a time for this user, whichever process runs it; the start-up sweep of another
  // process leaves this run's files alone while it holds the lock.
  std::optional<UpdateLock> lock = UpdateLock::try_take(updates);
  if (!lock) return updater_error(UpdaterErrorKind::kBusy);
  const std::string sv = sanitize_version_for_filename(payload.version);
  const fs::path image = updates / ("Vantrel_" + sv + ".tar.gz");
  const fs::path part = fs::path(image.string() + ".part");
  const fs::path unpack_dir = updates / ("unpack_" + sv);
  // A folder left by a run that did not finish (older versions named it "mnt_").
  for (const fs::path& left : {unpack_dir, updates / ("mnt_" + sv)})
    if (fs::exists(fs::symlink_status(left, ec))) remove_quiet(left);

  // 5-6: download.
  net::ClientOptions o;
  o.user_agent = kOtaUserAgent;
  o.connect_timeout_ms = 10000;
  // 1800 * 1000 ms allows 30 minutes for one transfer; the low-speed pair below gives up earlier
  // on a mirror that stays under 1024 bytes a second for stall_seconds.
  o.timeout_ms = 1800 * 1000L;
  o.low_speed_bytes = 1024;
  o.low_speed_seconds = options.stall_seconds;
  auto client = net::build_client(o);
  if (!client.ok()) return common::with_words("创建下载客户端失败: ", client.failure());
  std::vector<std::string> records;
  bool good = false;
  for (std::size_t i = 0; i < mirrors.size() && !good; ++i) {
    // Mirrors are numbered from 1, since a mirror of 0 means none in the progress events.
    auto failure = download_package(app, *client.value(), static_cast<int>(i + 1), mirrors[i],
                                    payload, part, image, options.stall_seconds);
    // A cancel or a local fault would meet every mirror alike, so the rest are not tried.
    if (failure && failure->fatal) {
      fs::remove(part, ec);
      if (failure->cancelled) return updater_error(UpdaterErrorKind::kCancelled);
      return common::Error{failure->text};
    }
    if (!failure)
      good = true;
    else
      records.push_back(failure->text);
  }
  if (!good) {
    // One record for each failed mirror, in the order tried, so the error names every cause.
    std::string joined;
    for (std::size_t i = 0; i < records.size(); ++i) joined += (i ? "；" : "") + records[i];
    return updater_error(UpdaterErrorKind::kDownloadFailed, {{"detail", joined}});
  }

  // Catches a cancel that came after the transfer's own test, while the package was being hashed
  // and renamed.
  if (g_cancel.load()) {
    fs::remove(image, ec);
    return updater_error(UpdaterErrorKind::kCancelled);
  }

  // 7-8: unpack and check the application folder.
  emit_progress(app, "mounting", payload.dmg_size_bytes, payload.dmg_size_bytes,
                "正在解包更新包并校验应用程序包…", 92);
  fs::create_directories(unpack_dir, ec);
  if (ec) return updater_error(UpdaterErrorKind::kUnpackFolderFailed, {{"detail", ec.message()}});
  ::chmod(unpack_dir.c_str(), 0700);
  // Only the application folder is installed: its links are checked from where it will lie.
  if (auto x = platform::extract_tar_gz(image, unpack_dir, {}, kAppFolder); !x.ok()) {
    remove_quiet(unpack_dir);
    fs::remove(image, ec);
    return updater_error(UpdaterErrorKind::kUnpackFailed, {{"detail", x.error()}});
  }
  const fs::path source = unpack_dir / kAppFolder;
  if (auto v = verify_package_app(source, payload); !v.ok()) {
    remove_quiet(unpack_dir);
    fs::remove(image, ec);
    return v.failure();
  }

  // 9: the target, checked before anything can be removed.
  const fs::path target = resolve_target_app_bundle();
  if (auto refusal = target_refusal(target)) {
    remove_quiet(unpack_dir);
    fs::remove(image, ec);
    return *refusal;
  }
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  // Replacing the target changes entries of its parent, so the parent is what must be writable.
  if (ec || ::access(parent.c_str(), W_OK) != 0) {
    remove_quiet(unpack_dir);
    fs::remove(image, ec);
    return updater_error(UpdaterErrorKind::kTargetNotWritable, {{"folder", parent.string()}});
  }
  // The last point at which a cancel is honoured; past it the run goes on to the restart.
  if (g_cancel.load()) {
    remove_quiet(unpack_dir);
    fs::remove(image, ec);
    return updater_error(UpdaterErrorKind::kCancelled);
  }
  emit_progress(app, "installing", payload.dmg_size_bytes, payload.dmg_size_bytes,
                "应用程序包校验通过，正在写入新版本并重启…", 97);

  // 10-11: the swap script, started detached.
  const fs::path script = updates / "apply_ota.sh";
  {
    // An older script is removed, not rewritten in place, and O_NOFOLLOW refuses a symbolic link
    // under its name.
    fs::remove(script, ec);
    int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    const std::string& text = platform::swap_script_text();
    // A short write counts as a failure, so a script cut off halfway is never launched.
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Read before close, which could change errno.
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (!ok) return updater_error(UpdaterErrorKind::kInstallScriptFailed, {{"detail", why}});
    ::chmod(script.c_str(), 0700);
  }
  // An old_pid of 0 stands for this process. The members are given by position, so their order has
  // to follow SwapPaths.
  platform::SwapPaths paths{options.old_pid != 0 ? options.old_pid : static_cast<int>(::getpid()),
                            unpack_dir,
                            image,
                            source,
                            target,
                            payload.version,
                            install_outcome_path(),
                            update_lock_path(updates)};
  if (auto launched = platform::launch_swap_script(script, paths); !launched.ok()) {
    remove_quiet(unpack_dir);
    return updater_error(UpdaterErrorKind::kInstallerStartFailed, {{"detail", launched.error()}});
  }

  // 12: hand over.
  emit_progress(app, "restarting", payload.dmg_size_bytes, payload.dmg_size_bytes,
                "更新已完成校验，正在重启 " +
                    std::string(edition::window_title_for_lang(edition::kBuildEdition, "zh")) + "…",
                100);
  // Leaves the interface time to show the last message before the application exits.
  std::this_thread::sleep_for(options.exit_delay);
  // The swap script waits for the lock, and holds it from here to its last step.
  lock->release();
  app.exit(0);
  return common::ok_status();
}

}  // namespace updater
