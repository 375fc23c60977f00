// Handlers of the document commands: listing, editing and deleting documents, opening a
// document's original, checking a stored source path, and showing a file in the file manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/result.h"
#include "db/documents.h"
#include "state/app_state.h"

namespace app::documents {

// Synchronous (event-loop thread); the database path is the state's at the moment of the call.
common::Result<std::vector<db::DocumentItem>> list_documents(state::AppState& state,
                                                             const ListDocumentsArgs& args);
common::Result<db::DocumentItem> update_document(state::AppState& state,
                                                 const UpdateDocumentArgs& args);
common::Result<std::string> delete_document(state::AppState& state, const DeleteDocumentArgs& args);

// Finds the original and hands it to the default application; answers its path.
// "无法调用系统应用打开文件: {}" when the opener cannot be started.
common::Result<std::string> open_doc_in_system_app(state::AppState& state,
                                                   const OpenDocInSystemAppArgs& args);
common::Result<std::string> resolve_source_file_path(state::AppState& state,
                                                     const ResolveSourceFilePathArgs& args);
// "文件不存在: {}" for a path that cannot be examined; "无法打开访达: {}" when the request
// cannot be started. Answers null.
common::Status reveal_in_finder(const RevealInFinderArgs& args);

}  // namespace app::documents
