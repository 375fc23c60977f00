#include "state/app_state.h"

#include <signal.h>

#include <chrono>

#include "state/field_rules.h"
#include "state/settings_file.h"

namespace state {

void JobControl::cancel() {
  cancelled_.store(true);
  std::lock_guard lock(child_mu_);
  if (child_ && *child_ > 0) {
    // The sidecar runs as its own process group leader, so its helpers go with it; the
    // direct kill covers a child that is not a group leader. Errors (already gone) are moot.
    ::kill(-*child_, SIGKILL);
    ::kill(*child_, SIGKILL);
  }
}

void JobControl::set_child(int pid) {
  std::lock_guard lock(child_mu_);
  if (pid > 0)
    child_ = pid;
  else
    child_.reset();
}

std::optional<int> JobControl::take_child() {
  std::lock_guard lock(child_mu_);
  std::optional<int> out = child_;
  child_.reset();
  return out;
}

AppState::AppState(std::filesystem::path vault_root, std::filesystem::path db_path,
                   std::filesystem::path python_path, VlmSettings settings)
    : vault_root_(std::move(vault_root)),
      python_path_(std::move(python_path)),
      db_path_(std::move(db_path)),
      settings_(std::move(settings)),
      // The record given stands for the file as it is now (discovery has just read it).
      settings_stamp_(settings_file_stamp(vault_root_)) {}

std::filesystem::path AppState::get_db_path() const {
  std::lock_guard lock(db_path_mu_);
  return db_path_;
}

VlmSettings AppState::get_settings() const {
  refresh_settings();
  std::lock_guard lock(settings_mu_);
  return settings_;
}

std::string AppState::ui_lang() const {
  refresh_settings();
  std::lock_guard lock(settings_mu_);
  // Settings made in memory may name none; what the children are told is always one of three.
  return settings_.ui_lang == "en" || settings_.ui_lang == "ja" ? settings_.ui_lang : "zh";
}

void AppState::refresh_settings() const {
  const SettingsStamp now = settings_file_stamp(vault_root_);
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(settings_mu_);
    // While a change is made here, the record is the newest there is: the change read the file
    // under its lock, which no other core can save without.
    if (now == settings_stamp_ || settings_changing_) return;
    seen = settings_version_;
  }
  SettingsFileRead read = read_settings_file(vault_root_);
  std::lock_guard lock(settings_mu_);
  // A change begun here while the file was read is kept: the file read may be older than it.
  if (settings_changing_ || settings_version_ != seen) return;
  // The file read is the one the record already is (a change here saved it between the look at
  // the file and the read): reading it again would only add what a load adds to a file, such as
  // the built-in plans it lacks, and the record would no longer be what the file holds.
  if (read.stamp == settings_stamp_) return;
  // A file that went away or cannot be read leaves the record as it was: the next change writes
  // it again (an unreadable one set aside first).
  if (read.state == SettingsFileRead::State::kUsable) settings_ = std::move(read.settings);
  settings_stamp_ = read.stamp;
}

common::Status AppState::persist_settings(const std::filesystem::path& vault_root,
                                          const VlmSettings& settings) {
  return write_settings_file(vault_root, settings);
}

common::Status AppState::change_settings(
    const std::function<common::Status(VlmSettings&)>& change) {
  std::lock_guard save(save_mu_);
  // Without the lock (a vault root that does not exist) the save below reports the cause.
  const std::optional<platform::FileLock> file_lock = lock_settings_file(vault_root_);
  SettingsFileRead read = read_settings_file(vault_root_);
  VlmSettings copy;
  // From here until the saved file is marked as the record's, no read of the file replaces it.
  struct Changing {
    explicit Changing(const AppState& a) : app(a) {}
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;
    const AppState& app;
    ~Changing() {
      std::lock_guard lock(app.settings_mu_);
      app.settings_changing_ = false;
    }
  };
  std::optional<Changing> changing;
  {
    std::lock_guard lock(settings_mu_);
    if (read.state == SettingsFileRead::State::kUsable && read.stamp != settings_stamp_) {
      settings_ = std::move(read.settings);  // another core's save, which this change builds on
      settings_stamp_ = read.stamp;
    }
    ++settings_version_;
    settings_changing_ = true;
    changing.emplace(*this);
    if (auto st = change(settings_); !st) return st;
    copy = settings_;
  }
  if (read.state == SettingsFileRead::State::kUnusable &&
      !set_unusable_settings_aside(vault_root_)) {
    return settings_error(SettingsError::kUnreadableKept);
  }
  if (auto st = persist_settings(vault_root_, copy); !st) return st;
  const SettingsStamp written = settings_file_stamp(vault_root_);
  std::lock_guard lock(settings_mu_);
  settings_stamp_ = written;
  settings_changing_ = false;
  return common::ok_status();
}

AppState::~AppState() {
  {
    std::lock_guard lock(watch_mu_);
    watch_stop_ = true;
  }
  watch_cv_.notify_all();
  if (cancel_watcher_.joinable()) cancel_watcher_.join();
}

std::shared_ptr<JobControl> AppState::register_job(const std::string& job_id,
                                                   const std::string& case_id) {
  auto job = std::make_shared<JobControl>(case_id);
  {
    std::lock_guard lock(*jobs_mu_);
    (*jobs_)[job_id] = job;
  }
  if (presence_) {
    presence_->publish_job(job_id);
    { std::lock_guard wake(watch_mu_); }  // so the watcher cannot miss the wake-up
    watch_cv_.notify_all();
  }
  return job;
}

std::vector<std::string> AppState::cancel_case_jobs(const std::string& case_id) {
  std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> found;
  {
    std::lock_guard lock(*jobs_mu_);
    for (const auto& [id, job] : *jobs_)
      if (!case_id.empty() && job->case_id() == case_id) found.emplace_back(id, job);
  }
  std::vector<std::string> ids;
  for (auto& [id, job] : found) {
    job->cancel();  // no registry lock held while the child is killed
    ids.push_back(id);
  }
  return ids;
}

bool AppState::cancel_job_here(const std::string& job_id) {
  std::shared_ptr<JobControl> job;
  {
    std::lock_guard lock(*jobs_mu_);
    auto it = jobs_->find(job_id);
    if (it == jobs_->end()) return false;
    job = it->second;
  }
  job->cancel();
  return true;
}

bool AppState::cancel_job(const std::string& job_id) {
  if (cancel_job_here(job_id)) return true;
  return request_cancel_elsewhere(vault_root_, presence_ ? presence_->token() : std::string(),
                                  job_id);
}

void AppState::remove_job(const std::string& job_id) {
  {
    std::lock_guard lock(*jobs_mu_);
    jobs_->erase(job_id);
  }
  if (presence_) presence_->withdraw_job(job_id);
}

void AppState::join_vault(const std::string& mode) {
  if (presence_) return;
  presence_ = VaultPresence::join(vault_root_, mode);
  if (!presence_) return;
  try {
    cancel_watcher_ = std::thread([this] { watch_cancels(); });
  } catch (...) {
    // Without the thread, cancels from other cores are not carried out; this core's own are.
  }
}

void AppState::set_vault_address(const std::string& address) {
  if (presence_) presence_->set_address(address);
}

std::vector<VaultCore> AppState::vault_cores() const {
  return list_vault_cores(vault_root_, presence_ ? presence_->token() : std::string());
}

void AppState::watch_cancels() {
  // A request is a file another core leaves; it is looked for a few times a second while a job
  // runs, and not at all while none does.
  constexpr auto kPeriod = std::chrono::milliseconds(100);
  try {
    std::unique_lock lock(watch_mu_);
    while (!watch_stop_) {
      std::vector<std::string> ids;
      {
        std::lock_guard jobs(*jobs_mu_);
        for (const auto& [id, job] : *jobs_) ids.push_back(id);
      }
      if (ids.empty()) {
        watch_cv_.wait(lock, [&] {
          if (watch_stop_) return true;
          std::lock_guard jobs(*jobs_mu_);
          return !jobs_->empty();
        });
        continue;
      }
      lock.unlock();
      for (const std::string& id : presence_->take_cancel_requests(ids)) (void)cancel_job_here(id);
      lock.lock();
      watch_cv_.wait_for(lock, kPeriod, [&] { return watch_stop_; });
    }
  } catch (...) {
    // Nothing escapes the thread; cancels from other cores stop being carried out.
  }
}

bool AppState::has_job(const std::string& job_id) const {
  std::lock_guard lock(*jobs_mu_);
  return jobs_->count(job_id) > 0;
}

std::size_t AppState::job_count() const {
  std::lock_guard lock(*jobs_mu_);
  return jobs_->size();
}

bool AppState::claim_party_upgrade_slot(const std::string& case_id) {
  std::lock_guard lock(party_mu_);
  return party_upgrade_slots_.insert(case_id).second;
}

bool AppState::party_upgrade_slot_taken(const std::string& case_id) {
  std::lock_guard lock(party_mu_);
  return party_upgrade_slots_.count(case_id) > 0;
}

void AppState::release_party_upgrade_slot(const std::string& case_id) {
  std::lock_guard lock(party_mu_);
  party_upgrade_slots_.erase(case_id);
}

}  // namespace state
