#include "app/folder_commands.h"

#include "common/output_path.h"
#include "common/utf8.h"
#include "db/case_folders.h"

namespace app::folders {

common::Result<db::CaseSummary> set_case_source_dir(state::AppState& state,
                                                    const SetCaseSourceDirArgs& args) {
  return db::validate_and_bind_case_source_dir(state.get_db_path(), state.vault_root(),
                                               args.case_id, args.source_dir);
}

common::Result<db::CaseSummary> set_case_filing_dir(state::AppState& state,
                                                    const SetCaseFilingDirArgs& args) {
  // None or blank clears the binding; anything else must be an existing folder, named by an
  // absolute path (the blanks a folder chooser or a paste leaves around it are cut off).
  std::optional<std::string> trimmed;
  if (args.filing_dir) trimmed = std::string(common::utf8::trim(*args.filing_dir));
  auto checked = common::checked_optional_output_path(trimmed);
  if (!checked) return common::with_words("记录标准文献归档目录失败: ", checked.failure());
  if (!*checked) {
    const std::optional<std::string> no_folder;
    return db::set_case_filing_dir(state.get_db_path(), args.case_id, no_folder);
  }
  auto folder = common::checked_existing_folder(**checked);
  if (!folder) return common::with_words("记录标准文献归档目录失败: ", folder.failure());
  return db::set_case_filing_dir(state.get_db_path(), args.case_id, *folder);
}

common::Result<mirror::RelocationSummary> relocate_case_source_dir(
    state::AppState& state, const RelocateCaseSourceDirArgs& args) {
  return mirror::relocate_case_source_dir(state.get_db_path(), state.vault_root(), args.case_id,
                                          args.new_source_dir);
}

}  // namespace app::folders
