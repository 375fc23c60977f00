/*
 * Lets the cores on one vault find each other through files alone. A core joins by creating a mark
 * named after its random token and writing its record into it, then publishes each job as a file
 * holding that token. Another core follows the token from the job to the mark, probes whether the
 * owner lives, and leaves a cancel file that the owner collects by unlinking it. Marks of dead
 * cores are swept while listing, and their job files when a cancel is asked for.
 */
#include "state/vault_cores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "common/json_parse.h"
#include "common/uuid.h"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCoreSuffix = ".core";

fs::path cores_dir(const fs::path& vault_root) { return vault_root / "out" / "cores"; }
fs::path jobs_dir(const fs::path& vault_root) { return vault_root / "out" / "jobs"; }
// The job file and its cancel file share one base name and differ only in the suffix, so either
// can be found from the job id.
fs::path job_file(const fs::path& vault_root, const std::string& job_id) {
  return jobs_dir(vault_root) / (platform::name_for(job_id) + ".job");
}
fs::path cancel_file(const fs::path& vault_root, const std::string& job_id) {
  return jobs_dir(vault_root) / (platform::name_for(job_id) + ".cancel");
}
fs::path core_mark(const fs::path& vault_root, const std::string& token) {
  return cores_dir(vault_root) / (token + kCoreSuffix);
}

// The fields have a fixed width and run from year to second, so comparing two of these texts as
// strings orders them by time. The sort in list_vault_cores relies on that.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Appends to out and does not clear it. The limit is tested after each block, so out may end up to
// 4096 bytes above it. Stopping at the limit still returns true; only a failed open or read
// returns false.
bool read_text(const fs::path& path, std::string& out, std::size_t limit = 64 * 1024) {
  // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps the open from
  // hanging on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  return ok;
}

// Writes a small file whole: a temporary beside it, then a rename, so a reader sees the old text
// or the new one.
void write_small_file(const fs::path& path, const std::string& text) {
  // The process id keeps two cores from sharing a temporary. It lies in the same folder because a
  // rename replaces the target in one step only within a file system.
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A short write counts as a failure. The close is checked too, since some file systems report a
  // write error only there; the rename happens when both succeeded.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) == 0 && written && ::rename(tmp.c_str(), path.c_str()) == 0) return;
  (void)::unlink(tmp.c_str());
}

// A field that is missing or of the wrong type keeps its default, so a live core whose record
// cannot be parsed is still listed, with pid 0 and empty texts.
VaultCore record_of(const std::string& text) {
  VaultCore core;
  const common::Json j = common::try_parse_json(text);
  if (!j.is_object()) return core;
  if (auto it = j.find("pid"); it != j.end() && it->is_number_integer()) core.pid = it->get<long>();
  for (auto [key, field] : {std::pair{"mode", &core.mode}, std::pair{"address", &core.address},
                            std::pair{"started_at", &core.started_at}}) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) *field = it->get<std::string>();
  }
  return core;
}

}  // namespace

common::OJson to_json(const VaultCore& core) {
  common::OJson o = common::OJson::object();
  o["pid"] = core.pid;
  o["mode"] = core.mode;
  o["address"] = core.address;
  o["started_at"] = core.started_at;
  // Stored as false in a core's own record. record_of does not read it back; list_vault_cores
  // works it out from the mark's name.
  o["self"] = core.self;
  return o;
}

VaultPresence::VaultPresence(fs::path vault_root, std::string token, platform::OwnerMark mark,
                             VaultCore record)
    : vault_root_(std::move(vault_root)),
      token_(std::move(token)),
      mark_(std::move(mark)),
      record_(std::move(record)) {}

VaultPresence::~VaultPresence() = default;  // the mark goes with it

// Creates the mark first and writes the record into it afterwards, so another core may briefly see
// a mark with no text. Returns null after four failed attempts or on any exception.
std::unique_ptr<VaultPresence> VaultPresence::join(const fs::path& vault_root,
                                                   const std::string& mode) {
  try {
    std::error_code ec;
    // The error is dropped here: if the folder cannot be made, creating the mark fails below.
    fs::create_directories(cores_dir(vault_root), ec);
    fs::create_directories(jobs_dir(vault_root), ec);
    // Leftovers of cores that died, so the folder does not grow with every crash.
    (void)list_vault_cores(vault_root, "");
    // Each attempt draws a fresh token, so a failure tied to one name is not repeated.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::string token = common::new_uuid_id("", 16);
      auto mark = platform::OwnerMark::create(core_mark(vault_root, token));
      if (!mark) continue;
      VaultCore record;
      record.pid = static_cast<long>(::getpid());
      record.mode = mode;
      record.started_at = utc_now();
      std::unique_ptr<VaultPresence> presence(
          new VaultPresence(vault_root, token, std::move(*mark), std::move(record)));
      presence->write_record();
      return presence;
    }
  } catch (...) {
    // No randomness or no file system to speak of: the core runs alone.
  }
  return nullptr;
}

void VaultPresence::write_record() {
  // Written through the mark's own descriptor: the mark must stay the locked file it is.
  // The new text goes over the old one before the rest is cut: a reader never meets an emptied
  // record (the record only grows, by its address).
  const std::string text = to_json(record_).dump();
  if (::pwrite(mark_.fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return;
  (void)::ftruncate(mark_.fd(), static_cast<off_t>(text.size()));
}

void VaultPresence::set_address(const std::string& address) {
  // Held over the change and the write, so two calls cannot mix their texts in the file.
  std::lock_guard lock(mu_);
  record_.address = address;
  write_record();
}

void VaultPresence::publish_job(const std::string& job_id) const {
  std::error_code ec;
  // Must come before the job is published: from then on another core may leave a genuine cancel,
  // which a later removal would lose.
  fs::remove(cancel_file(vault_root_, job_id), ec);  // a request for an earlier job of that id
  write_small_file(job_file(vault_root_, job_id), token_);
}

void VaultPresence::withdraw_job(const std::string& job_id) const {
  std::string owner;
  // The files go only while the job file still names this core. If another core has since
  // published the same id, its publication stays.
  if (read_text(job_file(vault_root_, job_id), owner) && owner == token_) {
    std::error_code ec;
    fs::remove(job_file(vault_root_, job_id), ec);
    fs::remove(cancel_file(vault_root_, job_id), ec);
  }
}

std::vector<std::string> VaultPresence::take_cancel_requests(
    const std::vector<std::string>& job_ids) const {
  std::vector<std::string> out;
  for (const std::string& id : job_ids) {
    // The unlink both tests for the request and consumes it. It succeeds once per file, so a
    // request is reported a single time.
    if (::unlink(cancel_file(vault_root_, id).c_str()) == 0) out.push_back(id);
  }
  return out;
}

std::vector<VaultCore> list_vault_cores(const fs::path& vault_root, const std::string& self_token) {
  std::vector<VaultCore> out;
  std::error_code ec;
  // The error-code forms keep a missing or unreadable folder from throwing; the loop ends and what
  // was gathered so far is returned.
  for (fs::directory_iterator it(cores_dir(vault_root), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test drops a file named just ".core", which would have no token.
    if (name.size() <= std::string(kCoreSuffix).size() || !name.ends_with(kCoreSuffix)) continue;
    switch (platform::probe_mark(it->path())) {
      case platform::MarkState::kAlive: {
        std::string text;
        (void)read_text(it->path(), text);
        VaultCore core = record_of(text);
        core.self = name == self_token + kCoreSuffix;
        out.push_back(std::move(core));
        break;
      }
      case platform::MarkState::kGone:
        (void)platform::remove_mark_if_gone(it->path());
        break;
      // A mark whose state is neither alive nor gone is not listed and not deleted.
      default:
        break;
    }
  }
  // Start times are whole seconds, so cores started together can tie; the pid then settles the
  // order.
  std::sort(out.begin(), out.end(), [](const VaultCore& a, const VaultCore& b) {
    return a.started_at != b.started_at ? a.started_at < b.started_at : a.pid < b.pid;
  });
  return out;
}

// Returns false when the job is not published, when the asking core runs it, or when its owner is
// not alive. True means the request was left, not that the job has stopped.
bool request_cancel_elsewhere(const fs::path& vault_root, const std::string& self_token,
                              const std::string& job_id) {
  std::string owner;
  if (!read_text(job_file(vault_root, job_id), owner) || owner.empty() || owner == self_token) {
    return false;
  }
  // The text read from the job file becomes part of a path next. Allowing hex digits alone keeps
  // slashes and dots out of it.
  if (owner.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  if (platform::probe_mark(core_mark(vault_root, owner)) != platform::MarkState::kAlive) {
    std::error_code ec;
    fs::remove(job_file(vault_root, job_id), ec);  // its core died with the job
    fs::remove(cancel_file(vault_root, job_id), ec);
    return false;
  }
  // Only the file's existence counts, so it stays empty. Without O_EXCL, a second request before
  // the first is taken succeeds too and is answered together with it.
  const int fd = ::open(cancel_file(vault_root, job_id).c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string other_cores_notice(const std::vector<VaultCore>& cores) {
  std::string others;
  std::size_t n = 0;
  for (const VaultCore& c : cores) {
    if (c.self) continue;
    ++n;
    if (!others.empty()) others += "; ";
    others += "process " + std::to_string(c.pid);
    // A serving core that has not recorded its address yet is named by its process number alone.
    if (c.mode == "serve" && !c.address.empty()) {
      others += ", serving " + c.address;
    } else if (c.mode == "window") {
      others += ", a window";
    }
  }
  if (n == 0) return {};
  return "vantrel: " + std::string(n == 1 ? "another core runs" : "other cores run") +
         " on this vault (" + others +
         "); both work on the same projects and settings, and each sees the other's changes";
}

}  // namespace state
