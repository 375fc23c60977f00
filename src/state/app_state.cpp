#include "state/app_state.h"

#include <signal.h>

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

void AppState::refresh_settings() const {
  const SettingsStamp now = settings_file_stamp(vault_root_);
  {
    std::lock_guard lock(settings_mu_);
    if (now == settings_stamp_) return;
  }
  SettingsFileRead read = read_settings_file(vault_root_);
  std::lock_guard lock(settings_mu_);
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
  {
    std::lock_guard lock(settings_mu_);
    if (read.state == SettingsFileRead::State::kUsable && read.stamp != settings_stamp_) {
      settings_ = std::move(read.settings);  // another core's save, which this change builds on
      settings_stamp_ = read.stamp;
    }
    if (auto st = change(settings_); !st) return st;
    copy = settings_;
  }
  if (read.state == SettingsFileRead::State::kUnusable && !set_unusable_settings_aside(vault_root_)) {
    return common::Error{"保存配置失败: 原配置文件无法读取，也无法移到一旁保留，因此没有覆盖它"};
  }
  if (auto st = persist_settings(vault_root_, copy); !st) return st;
  const SettingsStamp written = settings_file_stamp(vault_root_);
  std::lock_guard lock(settings_mu_);
  settings_stamp_ = written;
  return common::ok_status();
}

std::shared_ptr<JobControl> AppState::register_job(const std::string& job_id) {
  auto job = std::make_shared<JobControl>();
  std::lock_guard lock(*jobs_mu_);
  (*jobs_)[job_id] = job;
  return job;
}

bool AppState::cancel_job(const std::string& job_id) {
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

void AppState::remove_job(const std::string& job_id) {
  std::lock_guard lock(*jobs_mu_);
  jobs_->erase(job_id);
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
