/*
 * Answers document commands through the database layer, adding file cleanup after a delete and a
 * platform call for opening or revealing. Those working on stored documents take their locations
 * from the state, whereas reveal_in_finder uses the path in its arguments as given. Failures of
 * the database layer go back unchanged.
 */
#include "app/document_commands.h"

#include <system_error>

#include "db/documents.h"
#include "db/source_files.h"
#include "importing/vault_folders.h"
#include "platform/open_file.h"
#include "state/text_util.h"

namespace app::documents {

common::Result<std::vector<db::DocumentItem>> list_documents(state::AppState& state,
                                                             const ListDocumentsArgs& args) {
  return db::list_documents(state.get_db_path(), args.case_id);
}

common::Result<db::DocumentItem> update_document(state::AppState& state,
                                                 const UpdateDocumentArgs& args) {
  return db::update_document(state.get_db_path(), args.doc_id, args.doc_title, args.doc_type);
}

common::Result<std::string> delete_document(state::AppState& state,
                                            const DeleteDocumentArgs& args) {
  // Read once, so that the deletion and the cleanup after it work on the same database.
  const auto db_path = state.get_db_path();
  db::DeletedDocumentFiles named;
  auto deleted = db::delete_document(db_path, args.doc_id, &named);
  if (!deleted) return deleted;
  // Runs only after a successful delete, with the paths collected in `named` during it. Its
  // outcome does not alter the answer.
  importing::remove_unused_document_files(state.vault_root(), db_path, *deleted,
                                          named.file_rel_path, named.markdown_rel_path);
  return deleted;
}

common::Result<std::string> open_doc_in_system_app(state::AppState& state,
                                                   const OpenDocInSystemAppArgs& args) {
  auto found = db::resolve_doc_source_file(state.get_db_path(), state.vault_root(), args.case_id,
                                           args.doc_id);
  // Nothing is opened unless the original was found.
  if (!found) return found.failure();
  if (auto st = platform::open_in_default_app(found->path); !st)
    return common::with_words("无法调用系统应用打开文件: ", st.failure());
  return state::utf8_lossy(found->path.string());
}

common::Result<std::string> resolve_source_file_path(state::AppState& state,
                                                     const ResolveSourceFilePathArgs& args) {
  return db::resolve_source_file_path(state.vault_root(), args.file_rel_path);
}

common::Status reveal_in_finder(const RevealInFinderArgs& args) {
  std::error_code ec;
  auto st = std::filesystem::status(args.path, ec);
  // A path whose status cannot be read, say for lack of permission on a parent folder, is answered
  // like a missing one.
  if (ec || !std::filesystem::exists(st))
    return db::document_error(db::DocumentError::kPathMissing, {{"path", args.path}});
  // The platform's own message travels in "detail", beside the path.
  if (auto r = platform::reveal_in_file_manager(args.path); !r)
    return db::document_error(db::DocumentError::kRevealFailed,
                              {{"path", args.path}, {"detail", r.failure().text}});
  return common::ok_status();
}

}  // namespace app::documents
