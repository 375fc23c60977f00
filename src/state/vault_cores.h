// The cores that share a vault (the window and a browser tab each run one): each registers itself
// under the vault's "out/cores" for as long as it runs, and publishes the jobs it runs under
// "out/jobs", so that another core on the vault can tell the user it is there and can pass a
// cancel on to the core that runs a job.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/file_lock.h"

namespace state {

// One core running on the vault, as it registered itself.
struct VaultCore {
  long pid = 0;
  std::string mode;        // "window" or "serve"
  std::string address;     // the browser bridge's address, without its token ("" for a window)
  std::string started_at;  // UTC, "2026-01-02T03:04:05Z"
  bool self = false;       // the core that answers
};
common::OJson to_json(const VaultCore& core);

// This core's registration: an owner mark ("out/cores/<token>.core", locked while the core
// lives) holding its record.
class VaultPresence {
 public:
  // Nothing when the vault takes no file (the core then works alone, as before).
  static std::unique_ptr<VaultPresence> join(const std::filesystem::path& vault_root,
                                             const std::string& mode);
  ~VaultPresence();
  VaultPresence(const VaultPresence&) = delete;
  VaultPresence& operator=(const VaultPresence&) = delete;

  const std::string& token() const { return token_; }
  // Records the bridge's address once it is known.
  void set_address(const std::string& address);

  // Jobs this core runs ("out/jobs/<job>.job" holds the token), and the cancels other cores
  // left for them ("out/jobs/<job>.cancel"), each answered once.
  void publish_job(const std::string& job_id) const;
  void withdraw_job(const std::string& job_id) const;
  std::vector<std::string> take_cancel_requests(const std::vector<std::string>& job_ids) const;

 private:
  VaultPresence(std::filesystem::path vault_root, std::string token, platform::OwnerMark mark,
                VaultCore record);
  void write_record();

  const std::filesystem::path vault_root_;
  const std::string token_;
  platform::OwnerMark mark_;
  std::mutex mu_;
  VaultCore record_;
};

// The live cores on the vault, oldest first; registrations of cores that died are removed on the
// way. `self_token` marks the asking core's own entry.
std::vector<VaultCore> list_vault_cores(const std::filesystem::path& vault_root,
                                        const std::string& self_token);

// Leaves a cancel for the core that runs `job_id` on the vault, when that is another live core
// (not `self_token`); true when it was left. A stale publication (its core died) is removed.
bool request_cancel_elsewhere(const std::filesystem::path& vault_root,
                              const std::string& self_token, const std::string& job_id);

// The line a browser bridge prints at start when other cores run on its vault; empty when none.
std::string other_cores_notice(const std::vector<VaultCore>& cores);

}  // namespace state
