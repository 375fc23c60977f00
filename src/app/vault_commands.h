// The cores that share this core's vault, for the interface.
#pragma once

#include <vector>

#include "state/app_state.h"
#include "state/vault_cores.h"

namespace app::vault {

// `list_vault_cores` (event-loop thread): the live cores on the vault, this one marked `self`.
std::vector<state::VaultCore> list_vault_cores(state::AppState& state);

}  // namespace app::vault
