// Handlers of the settings and compute-plan commands. Each answers the public settings view.
#pragma once

#include <string>

#include "command_args.h"
#include "common/result.h"
#include "shell/app_handle.h"
#include "state/app_state.h"
#include "state/public_settings.h"
#include "state/settings.h"

namespace app::settings {

inline constexpr const char* kAdvancedModeChanged = "advanced-mode-changed";

// `get_settings` (event-loop thread).
state::PublicSettings get_settings(state::AppState& state);

// `update_settings` body (blocking pool).
common::Result<state::PublicSettings> update_settings(state::AppState& state,
                                                      const state::UpdateSettingsPayload& payload);
// After a successful update, back on the task: window title, application menu, then the event.
void after_update_settings(shell::AppHandle& app, const state::PublicSettings& view);

// Compute plans (blocking pool).
common::Result<state::PublicSettings> upsert_model_profile(
    state::AppState& state, const state::UpsertProfilePayload& payload);
common::Result<state::PublicSettings> select_model_profile(state::AppState& state,
                                                           const SelectModelProfileArgs& args);
common::Result<state::PublicSettings> delete_model_profile(state::AppState& state,
                                                           const DeleteModelProfileArgs& args);

// The payload of "advanced-mode-changed": a bare JSON boolean.
std::string advanced_mode_payload(bool advanced_mode);

}  // namespace app::settings
