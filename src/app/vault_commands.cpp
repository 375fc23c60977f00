/*
 * Answers the interface's core listing straight from `AppState::vault_cores()`.
 */
#include "app/vault_commands.h"

namespace app::vault {

std::vector<state::VaultCore> list_vault_cores(state::AppState& state) {
  return state.vault_cores();
}

}  // namespace app::vault
