// The process-wide application state: paths, settings, job registry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "state/endpoint.h"
#include "state/public_settings.h"
#include "state/settings.h"
#include "state/settings_file.h"
#include "state/vault_cores.h"

namespace state {

// One running job's cancellation record.
class JobControl {
 public:
  JobControl() = default;
  // A job of one project, which deleting the project cancels.
  explicit JobControl(std::string case_id) : case_id_(std::move(case_id)) {}
  const std::string& case_id() const { return case_id_; }
  // Stores the cancel flag, then kills the stored child and its process group (SIGKILL), if
  // any. The child stays in the slot and is never waited for here.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // The job's current child process id (0 or less: none); replacing releases the earlier one
  // without killing it. Owners read cancelled() after this and cancel themselves if set.
  void set_child(int pid);
  // Moves the child out (empty when none), before the owner waits for it.
  std::optional<int> take_child();

 private:
  const std::string case_id_;
  std::atomic<bool> cancelled_{false};
  std::mutex child_mu_;
  std::optional<int> child_;
};

// What the MCP slot holds: the in-app MCP HTTP server record of the MCP module. Dropping the
// record ends that server.
class McpSlotRecord {
 public:
  virtual ~McpSlotRecord() = default;
};

class AppState {
 public:
  AppState(std::filesystem::path vault_root, std::filesystem::path db_path,
           std::filesystem::path python_path, VlmSettings settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Finds the runtime, vault, interpreter and database, and loads the settings. Never fails.
  static std::unique_ptr<AppState> discover();
  // The same, for a given executable path (none: unknown) and development root (none: not
  // recorded). discover() passes the running executable.
  static std::unique_ptr<AppState> discover_from(
      const std::optional<std::filesystem::path>& executable,
      const std::optional<std::filesystem::path>& dev_root);

  const std::filesystem::path& vault_root() const { return vault_root_; }
  const std::filesystem::path& python_path() const { return python_path_; }
  std::filesystem::path get_db_path() const;
  // The settings as the settings file holds them now: another core's save is read in first.
  VlmSettings get_settings() const;
  // The one field of them, read as get_settings reads the record, without copying the rest:
  // "zh", "en" or "ja" (Chinese when the settings name no other).
  std::string ui_lang() const;

  PublicSettings public_settings() const;
  common::Result<PublicSettings> update_settings(const UpdateSettingsPayload& payload);

  common::Result<PublicSettings> upsert_model_profile(const UpsertProfilePayload& payload);
  common::Result<PublicSettings> select_model_profile(const std::string& profile_id);
  common::Result<PublicSettings> delete_model_profile(const std::string& profile_id);

  // The stored key of the first plan whose id equals `profile_id` byte for byte ("" when
  // none), and that plan's stored base URL (none when no plan has the id).
  std::string get_profile_api_key(const std::string& profile_id) const;
  std::optional<std::string> get_profile_base_url(const std::string& profile_id) const;

  // Picks the plan, model and credentials for one model call of a project at `level`.
  common::Result<ResolvedEndpoint> resolve_endpoint(std::string_view level,
                                                    std::string_view purpose) const;

  // Writes the settings file from a copy; "保存配置失败: " and the cause on failure. Each
  // write is atomic (temporary file, then rename), so the file always holds one whole save.
  static common::Status persist_settings(const std::filesystem::path& vault_root,
                                         const VlmSettings& settings);

  // `case_id`: the project the job works for (none: a job of no one project).
  std::shared_ptr<JobControl> register_job(const std::string& job_id,
                                           const std::string& case_id = {});
  // Cancels a job of this core; a job that another core on the vault runs gets the request passed
  // on (true once it was left for that core, which cancels it at once).
  bool cancel_job(const std::string& job_id);
  // Cancels every registered job of the project; answers their ids.
  std::vector<std::string> cancel_case_jobs(const std::string& case_id);
  // The owner removes its own entry when the job ends.
  void remove_job(const std::string& job_id);
  // Whether a job of that id is registered, and how many are; nothing is changed.
  bool has_job(const std::string& job_id) const;
  std::size_t job_count() const;

  // Registers this core on its vault ("window" or "serve", see state/vault_cores.h): from then on
  // other cores see it, and cancels they pass on for its jobs are carried out. Once, at start-up.
  void join_vault(const std::string& mode);
  // The bridge's address (without its token), for the other cores' lists.
  void set_vault_address(const std::string& address);
  // The live cores on the vault, this one marked.
  std::vector<VaultCore> vault_cores() const;

  // The set of projects whose party refresh is running (review::acquire_party_upgrade_slot).
  // claim inserts the id and answers true, or answers false when it is already there.
  bool claim_party_upgrade_slot(const std::string& case_id);
  bool party_upgrade_slot_taken(const std::string& case_id);
  void release_party_upgrade_slot(const std::string& case_id);

  // Runs `f` on the MCP slot (empty at start-up) under the slot's own lock; `f` takes no other
  // lock.
  template <class F>
  auto with_mcp_slot(F&& f) {
    std::lock_guard<std::mutex> lock(mcp_mu_);
    return f(mcp_slot_);
  }

 private:
  // One change of the settings, made on the file's current content: under the settings file's
  // lock (every core on the vault takes it), the file is read again when another core saved it
  // since, `change` edits the record (the fields it names only; an error refuses the whole
  // change, and nothing is written) and the result is saved. The record in memory keeps the
  // change even when the save fails. Callers hold no lock.
  common::Status change_settings(const std::function<common::Status(VlmSettings&)>& change);
  // Reads the settings file in when another core saved it since it was last read.
  void refresh_settings() const;

  const std::filesystem::path vault_root_;
  const std::filesystem::path python_path_;
  mutable std::mutex db_path_mu_;
  std::filesystem::path db_path_;
  // The record and the version of the file it stands for (a cache of the file, hence mutable).
  mutable std::mutex settings_mu_;
  mutable VlmSettings settings_;
  mutable SettingsStamp settings_stamp_;
  // Counts the changes begun here, and whether one is being made, so that a read of the file
  // that a change overtook is never put in the record's place.
  mutable std::uint64_t settings_version_ = 0;
  mutable bool settings_changing_ = false;
  // Changes are made one at a time in this process, then under the file's lock between cores.
  std::mutex save_mu_;
  std::shared_ptr<std::mutex> jobs_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::unordered_map<std::string, std::shared_ptr<JobControl>>> jobs_ =
      std::make_shared<std::unordered_map<std::string, std::shared_ptr<JobControl>>>();
  std::mutex party_mu_;
  std::set<std::string> party_upgrade_slots_;
  std::mutex mcp_mu_;
  std::unique_ptr<McpSlotRecord> mcp_slot_;
  // This core's registration on the vault (none until join_vault, and in tests), and the thread
  // that carries out the cancels other cores leave for its jobs while it runs any.
  std::unique_ptr<VaultPresence> presence_;
  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  std::thread cancel_watcher_;
  void watch_cancels();
  bool cancel_job_here(const std::string& job_id);
};

}  // namespace state
