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
      settings_(std::move(settings)) {}

std::filesystem::path AppState::get_db_path() const {
  std::lock_guard lock(db_path_mu_);
  return db_path_;
}

VlmSettings AppState::get_settings() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

common::Status AppState::persist_settings(const std::filesystem::path& vault_root,
                                          const VlmSettings& settings) {
  return write_settings_file(vault_root, settings);
}

common::Status AppState::save_settings_now() {
  // The copy is taken inside the save lock, so saves reach the file in the order of their
  // copies and the last one written holds every change made before it.
  std::lock_guard save(save_mu_);
  return persist_settings(vault_root_, get_settings());
}

std::shared_ptr<JobControl> AppState::register_job(const std::string& job_id,
                                                   const std::string& case_id) {
  auto job = std::make_shared<JobControl>(case_id);
  std::lock_guard lock(*jobs_mu_);
  (*jobs_)[job_id] = job;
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
