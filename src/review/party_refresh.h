// The parties-only refresh of a project: one at a time per project, through the application
// state's set of running party refreshes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "state/app_state.h"

namespace review {

// Proof that the holder owns a project's refresh slot; releasing it frees the slot.
class PartyUpgradeGuard {
 public:
  PartyUpgradeGuard(state::AppState& state, std::string case_id)
      : state_(&state), case_id_(std::move(case_id)) {}
  PartyUpgradeGuard(PartyUpgradeGuard&& other) noexcept
      : state_(other.state_), case_id_(std::move(other.case_id_)) {
    other.state_ = nullptr;
  }
  PartyUpgradeGuard& operator=(PartyUpgradeGuard&&) = delete;
  PartyUpgradeGuard(const PartyUpgradeGuard&) = delete;
  PartyUpgradeGuard& operator=(const PartyUpgradeGuard&) = delete;
  ~PartyUpgradeGuard() {
    if (state_) state_->release_party_upgrade_slot(case_id_);
  }

 private:
  state::AppState* state_;
  std::string case_id_;
};

// Takes the slot, or, when another refresh holds it, polls every 50 ms (at most 300 times)
// until it is free and answers nothing.
std::optional<PartyUpgradeGuard> acquire_party_upgrade_slot(state::AppState& state,
                                                            const std::string& case_id);

// Runs `core.cli extract --case-id <id> --mode rules --parties-only --reconcile` and waits for
// it, when `needs_upgrade` holds before and again after the slot is taken. `needs_upgrade` is
// the database's party-rules check for the project (db::case_needs_party_rules_upgrade); the
// sidecar module does not read the database itself. Reports nothing.
void upgrade_case_parties_if_needed(state::AppState& state, const std::string& case_id,
                                    const std::function<bool()>& needs_upgrade);

}  // namespace review
