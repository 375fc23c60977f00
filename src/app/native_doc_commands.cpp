/*
 * Packs the read of a document's native original into a step that can run later on another thread
 * without touching the application state.
 */
#include "app/native_doc_commands.h"

namespace app::native_doc_cmds {

std::function<common::Result<native_doc::NativeOriginalPayload>()> read_doc_native_original(
    state::AppState& state, const ReadDocNativeOriginalArgs& args) {
  // args is captured by copy, since the caller's reference may be gone when the step runs.
  return [db_path = state.get_db_path(), vault_root = state.vault_root(), args] {
    return native_doc::read_doc_native_original(db_path, vault_root, args.case_id, args.doc_id);
  };
}

}  // namespace app::native_doc_cmds
