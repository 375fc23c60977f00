#include "app/folder_commands.h"

#include "db/case_folders.h"

namespace app::folders {

common::Result<db::CaseSummary> set_case_source_dir(state::AppState& state,
                                                    const std::string& case_id,
                                                    const std::optional<std::string>& source_dir) {
  return db::validate_and_bind_case_source_dir(state.get_db_path(), state.vault_root(), case_id,
                                               source_dir);
}

common::Result<db::CaseSummary> set_case_filing_dir(state::AppState& state,
                                                    const std::string& case_id,
                                                    const std::optional<std::string>& filing_dir) {
  return db::set_case_filing_dir(state.get_db_path(), case_id, filing_dir);
}

common::Result<db::RelocationSummary> relocate_case_source_dir(state::AppState& state,
                                                               const std::string& case_id,
                                                               const std::string& new_source_dir) {
  return db::relocate_case_source_dir(state.get_db_path(), state.vault_root(), case_id,
                                      new_source_dir);
}

}  // namespace app::folders
