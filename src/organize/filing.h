// Filing plans, folder export, folder audit, the incremental folder scan and re-filing through
// the sidecar: one process per call, its JSON reply answered unchanged.
#pragma once

#include <optional>
#include <string>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "organize/organize_requests.h"
#include "state/app_state.h"

namespace organize {

common::Result<common::Json> propose_case_filing(const state::AppState& app,
                                                 const ProposeFilingRequest& req);
// `overrides` goes to standard input ({} when absent). A blank or relative target folder is
// refused before anything starts.
common::Result<common::Json> export_case_folders(const state::AppState& app,
                                                 const ExportFoldersRequest& req);
common::Result<common::Json> audit_case_folder(const state::AppState& app,
                                               const AuditFolderRequest& req);
common::Result<common::Json> scan_incremental_case_folder(
    const state::AppState& app, const ScanIncrementalCaseFolderArgs& args);
common::Result<common::Json> finalize_incremental_sync(const state::AppState& app,
                                                       const FinalizeIncrementalSyncArgs& args);

}  // namespace organize
