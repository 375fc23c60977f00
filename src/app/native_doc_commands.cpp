#include "app/native_doc_commands.h"

namespace app::native_doc_cmds {

std::function<common::Result<native_doc::NativeOriginalPayload>()> read_doc_native_original(
    state::AppState& state, const ReadDocNativeOriginalArgs& args) {
  std::string case_id = args.case_id;
  std::string doc_id = args.doc_id;
  return [db_path = state.get_db_path(), vault_root = state.vault_root(),
          case_id = std::move(case_id), doc_id = std::move(doc_id)] {
    return native_doc::read_doc_native_original(db_path, vault_root, case_id, doc_id);
  };
}

}  // namespace app::native_doc_cmds
