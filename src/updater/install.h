// Installing an update: the verified manifest's package is downloaded with a streamed SHA-256
// check, unpacked, checked, and swapped in by a detached script after the application exits.
// Progress goes to the interface as "ota-progress" events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/version.h"
#include "common/result.h"
#include "net/http.h"
#include "shell/app_handle.h"
#include "updater/manifest.h"

namespace updater {

inline constexpr const char* kOtaProgressEvent = "ota-progress";
inline constexpr const char* kOtaUserAgent = "Vantrel-OTA/" VT_VERSION;

struct OtaProgressEvent {
  std::string stage;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double percent = 0;
  std::string message;
  int mirror = 0;  // the mirror tried (1 the first), on a download's connecting line; else 0
  std::optional<std::string> error;
  common::ErrorKind
      error_kind;  // the failure's kind, when it has one ("error_kind", "error_fields")
};
common::OJson to_json(const OtaProgressEvent& e);

// What a run needs of its surroundings; tests replace the process that waits to be replaced.
struct OtaRunOptions {
  int old_pid = 0;  // 0: this process
  std::chrono::milliseconds exit_delay{400};
  // A mirror that sends less than 1 KiB a second for this long is given up as stalled.
  long stall_seconds = 30;
};

// What may arrive beyond the announced size before a download is ended as oversized, and the
// ceiling when no size was announced.
inline constexpr std::uint64_t kDownloadSizeMargin = 1024 * 1024;
inline constexpr std::uint64_t kUnannouncedSizeCeiling = 2ull * 1024 * 1024 * 1024;
std::uint64_t download_size_bound(std::uint64_t announced);

// A run ended by `cancel_ota_update` fails with kind `UpdaterErrorKind::kCancelled`; the run
// then emits stage "cancelled".
// `cancel_app_update`: asks the run under way to stop before anything is installed.
common::Status cancel_ota_update();

// `start_app_update`: verifies the manifest, refuses a version not above the running one,
// takes the one update slot and starts the update thread.
common::Status start_ota_update(shell::AppHandle& app, bool compliance_lock,
                                const SignedReleaseManifest& manifest,
                                const OtaRunOptions& options = {});

// The run itself (on the update thread); success means the application was told to exit.
common::Status run_ota_pipeline(shell::AppHandle& app, bool compliance_lock,
                                const ReleaseManifestPayload& payload,
                                const OtaRunOptions& options = {});

// True while a run is under way.
bool ota_in_progress();

// Where the swap script notes a swap that failed.
std::filesystem::path install_outcome_path();
// At start-up: the message about an update whose swap failed, so this (older) version says why
// it is still the one running; the note is removed. Nothing when the last swap did not fail.
std::optional<std::string> take_install_failure();

// The installed application folder to replace.
std::filesystem::path resolve_target_app_bundle();
// Whether a folder holds the package record of an installed application.
bool has_package_record(const std::filesystem::path& dir);
// The refusal of a target folder that must not be replaced, or nothing.
std::optional<common::Error> target_refusal(const std::filesystem::path& target);

bool is_domestic_mirror(const std::string& url);
std::string sanitize_version_for_filename(const std::string& version);

// One mirror attempt: streams the package to `part` with its SHA-256 computed on the way and,
// when the digest matches, renames it to `image`. Answers nothing on success, else the mirror's
// record, or with `fatal` the error that ends the whole run.
struct DownloadFailure {
  bool fatal = false;
  std::string text;
  bool cancelled = false;  // the run was cancelled (then also fatal)
};
std::optional<DownloadFailure> download_package(shell::AppHandle& app, const net::Client& client,
                                                int mirror_no, const std::string& url,
                                                const ReleaseManifestPayload& payload,
                                                const std::filesystem::path& part,
                                                const std::filesystem::path& image,
                                                long stall_seconds = 30);

// Checks the unpacked application folder: an executable `vantrel`, the runtime files the
// application needs to start, and a package record naming the manifest's version and this
// platform.
common::Status verify_package_app(const std::filesystem::path& app_dir,
                                  const ReleaseManifestPayload& payload);

}  // namespace updater
