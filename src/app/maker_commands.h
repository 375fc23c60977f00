// Handlers of the maker-service commands that need the application: the interface's error
// reports and the updater. The account commands call the auth module directly.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/app_handle.h"
#include "state/app_state.h"
#include "telemetry/client_log.h"
#include "updater/check.h"
#include "updater/manifest.h"

namespace app::maker {

// `report_client_log` (event-loop thread): spools the report and starts an upload.
std::nullptr_t report_client_log(state::AppState& state, const telemetry::FrontendLogPayload& payload);

// `check_app_update`: the blocking step, with the compliance lock of the settings now.
std::function<common::Result<updater::UpdateCheckResult>()> check_app_update(shell::AppHandle& app);

// `start_app_update` (event-loop thread): answers once the update thread has started.
common::Status start_app_update(shell::AppHandle& app, const updater::SignedReleaseManifest& manifest);

// `cancel_app_update`: stops the run under way before anything is installed.
common::Status cancel_app_update();

// `take_update_install_failure`: once, after a swap that failed, why this version still runs.
std::optional<std::string> take_update_install_failure();

}  // namespace app::maker
