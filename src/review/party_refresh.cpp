/*
 * Keeps refreshes of one project apart with a slot in the application state, and runs the
 * extraction while holding it. A caller that finds the slot taken waits for it to come free and
 * gets no guard.
 */
#include "review/party_refresh.h"

#include <chrono>
#include <thread>

#include "sidecar/cli_call.h"

namespace review {

std::optional<PartyUpgradeGuard> acquire_party_upgrade_slot(state::AppState& state,
                                                            const std::string& case_id) {
  if (state.claim_party_upgrade_slot(case_id)) return PartyUpgradeGuard(state, case_id);
  // 300 waits of 50 ms make about 15 seconds. The result is empty even if the slot came free, so a
  // caller that still needs it must ask again.
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!state.party_upgrade_slot_taken(case_id)) break;
  }
  return std::nullopt;
}

void upgrade_case_parties_if_needed(state::AppState& state, const std::string& case_id,
                                    const std::function<bool()>& needs_upgrade) {
  try {
    if (!needs_upgrade()) return;
    auto guard = acquire_party_upgrade_slot(state, case_id);
    if (!guard) return;
    // Another refresh may have finished between the first check and the claim.
    if (!needs_upgrade()) return;
    proc_util::Command cmd = sidecar::core_cli_command(
        state, {"extract", "--case-id=" + case_id, "--mode=rules", "--parties-only", "--reconcile"},
        /*with_vault_root=*/false);
    cmd.set_env("PYTHONPATH", state.vault_root().string());
    cmd.in = proc_util::Stdio::kNull;
    cmd.out = proc_util::Stdio::kNull;
    // With no pipes to drain, the child cannot stall on a full one during the wait.
    cmd.err = proc_util::Stdio::kNull;
    auto child = proc_util::spawn_owned(cmd);
    if (child) (void)child->wait();
  } catch (...) {
    // The refresh is best effort: the caller goes on whatever happened here.
  }
}

}  // namespace review
