#include "importing/placeholders_zip.h"
#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "files/file_ops.h"
#include "importing/scan_rules.h"
#include "sidecar/cli_call.h"
#include "state/text_util.h"

namespace importing {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(350);
constexpr auto kWatcherWait = std::chrono::milliseconds(250);
constexpr std::size_t kWatcherChunk = 65'536;
constexpr std::uint64_t kNotDatalessBonus = 1'000'000'000'000ull;

// Shared by a fetch and its detached watcher; whichever ends last frees it.
struct WatchState {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bytes{0};
};

bool is_local_file(const fs::path& p) {
  return common::is_plain_file(p) && !files::is_cloud_placeholder_path(p);
}

// Allocated 512-byte blocks, plus a large constant for a file not flagged as dataless (on
// Linux no file ever is), so that a file coming into existence counts as progress too.
std::uint64_t allocation_measure(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  std::uint64_t blocks = st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) : 0;
  if (blocks > std::numeric_limits<std::uint64_t>::max() - kNotDatalessBonus) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks + kNotDatalessBonus;
}

// Reads the whole file so that its content is materialised, counting the bytes it gets.
void watch_file(fs::path path, std::shared_ptr<WatchState> ws) {
  try {
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
      if (ws->stop.load()) return;
      std::this_thread::sleep_for(kWatcherWait);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ws->done.store(true);
      return;
    }
    std::vector<char> buf(kWatcherChunk);
    while (!ws->stop.load()) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        ws->done.store(true);
        return;
      }
      ws->bytes.fetch_add(static_cast<std::uint64_t>(n));
    }
    ::close(fd);
  } catch (...) {
    // A watcher never takes the process down; the fetch times out instead.
  }
}

std::string text_field(const common::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

HydrateOutcome hydrate_cloud_file_with_timeout(const fs::path& path, state::JobControl& job,
                                               std::chrono::milliseconds limit) {
  if (is_local_file(path)) return HydrateOutcome::Ready;

  // No download tool to ask on this platform: the file can only arrive through whatever
  // synchronises the folder, and the watcher below notices it.
  auto ws = std::make_shared<WatchState>();
  try {
    std::thread(watch_file, path, ws).detach();
  } catch (const std::exception&) {
    // Without a watcher the done flag never comes; the wait still ends by its limit.
  }

  std::uint64_t last_measure = allocation_measure(path);
  std::uint64_t last_bytes = 0;
  auto last_progress = std::chrono::steady_clock::now();
  HydrateOutcome outcome = HydrateOutcome::TimedOut;
  while (true) {
    if (job.cancelled()) {
      outcome = HydrateOutcome::Cancelled;
      break;
    }
    std::uint64_t bytes = ws->bytes.load();
    std::uint64_t measure = allocation_measure(path);
    if (bytes > last_bytes || measure > last_measure) {
      last_progress = std::chrono::steady_clock::now();
      last_bytes = bytes;
      last_measure = measure;
    }
    if (is_local_file(path) && ws->done.load()) {
      outcome = HydrateOutcome::Ready;
      break;
    }
    if (std::chrono::steady_clock::now() - last_progress < limit) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    outcome = is_local_file(path) ? HydrateOutcome::Ready : HydrateOutcome::TimedOut;
    break;
  }
  ws->stop.store(true);
  return outcome;
}

std::optional<fs::path> zip_staging_dir(const fs::path& vault_root,
                                        const std::optional<std::string>& case_id) {
  fs::path base = vault_root / "out" / "vault" / "zip_staging";
  std::string id = case_id ? state::trim_ws(*case_id) : std::string();
  if (id.empty()) return base / "_manual";
  if (!files::is_safe_case_id(id)) return std::nullopt;
  return base / id;
}

ZipUnpack unpack_zip_answer(const ZipUnpackCall& call) {
  ZipUnpack out;
  out.cause = "not_unpacked";
  try {
    // The child runs in the vault root: relative paths would name other files there.
    proc_util::Command cmd = sidecar::core_cli_command(
        call.python, call.vault_root, call.db_path,
        {"unpack-zip", "--zip-path", common::absolute_or_same(call.zip_path).string(),
         "--staging-dir", common::absolute_or_same(call.staging_dir).string()});
    cmd.set_env("PYTHONUTF8", "1");
    cmd.set_env("PYTHONPATH", common::absolute_or_same(call.vault_root).string());
    auto reply =
        sidecar::run_json_call(std::move(cmd), sidecar::CallMessages{.start_failed = "unpack",
                                                                     .wait_failed = "unpack",
                                                                     .exit_failed = "unpack",
                                                                     .condense_stderr = false,
                                                                     .bad_reply = "unpack",
                                                                     .quote_stdout = false});
    if (!reply || !reply->is_object()) return out;
    auto files = reply->find("files");
    if (files == reply->end() || !files->is_array()) return out;
    for (const common::Json& f : *files) {
      if (!f.is_object()) continue;
      ZipStagedEntry e;
      std::string path = text_field(f, "path");
      e.file_name = text_field(f, "file_name");
      if (path.empty() || e.file_name.empty()) continue;
      e.path = path;
      e.sha256 = common::ascii_lower(text_field(f, "sha256"));
      e.zip_source = text_field(f, "zip_source");
      auto size = f.find("size_bytes");
      if (size != f.end() && size->is_number_unsigned()) e.size_bytes = size->get<std::uint64_t>();
      out.entries.push_back(std::move(e));
    }
    if (!out.entries.empty()) {
      out.cause.clear();
      return out;
    }
    out.cause = "no_files";
    auto refused = reply->find("refused");
    if (refused != reply->end() && refused->is_object()) {
      const std::string cause = text_field(*refused, "cause");
      // A cause this core does not know is said as an archive not unpacked.
      const auto& known = scan_rules().archive_refusals;
      out.cause = std::find(known.begin(), known.end(), cause) != known.end() ? cause : "not_unpacked";
      const std::string member = text_field(*refused, "member");
      if (!member.empty()) out.member = state::utf8_lossy(member);
    }
  } catch (const std::exception&) {
    ZipUnpack failed;
    failed.cause = "not_unpacked";
    return failed;
  }
  return out;
}

std::vector<ZipStagedEntry> unpack_zip_via_python(const ZipUnpackCall& call) {
  return unpack_zip_answer(call).entries;
}

}  // namespace importing
