// Handlers of the offline-mirror commands (blocking pool): status, release and the two syncs.
#pragma once

#include <optional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "mirror/case_mirror.h"
#include "state/app_state.h"

namespace app::mirror_cmd {

// Needs only the database path and the project id; the vault root is not handed over.
common::Result<mirror::CaseMirrorStatus> get_case_mirror_status(
    state::AppState& state, const GetCaseMirrorStatusArgs& args);

// Answers with the project's summary, not a mirror status, so the caller gets the project as the
// release reports it.
common::Result<db::CaseSummary> release_case_offline_mirror(
    state::AppState& state, const ReleaseCaseOfflineMirrorArgs& args);

common::Result<mirror::CaseMirrorSyncResult> sync_case_offline_mirror(
    state::AppState& state, const SyncCaseOfflineMirrorArgs& args);

// Shares its result type with the other sync but takes no folder from the request.
common::Result<mirror::CaseMirrorSyncResult> sync_mirror_back_to_source(
    state::AppState& state, const SyncMirrorBackToSourceArgs& args);

}  // namespace app::mirror_cmd
