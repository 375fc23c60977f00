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
  const std::string& case_id = args.case_id;
  return db::list_documents(state.get_db_path(), case_id);
}

common::Result<db::DocumentItem> update_document(state::AppState& state,
                                                 const UpdateDocumentArgs& args) {
  const std::string& doc_id = args.doc_id;
  const std::string& doc_title = args.doc_title;
  const std::optional<std::string>& doc_type = args.doc_type;
  return db::update_document(state.get_db_path(), doc_id, doc_title, doc_type);
}

common::Result<std::string> delete_document(state::AppState& state,
                                            const DeleteDocumentArgs& args) {
  const std::string& doc_id = args.doc_id;
  const auto db_path = state.get_db_path();
  db::DeletedDocumentFiles named;
  auto deleted = db::delete_document(db_path, doc_id, &named);
  if (!deleted) return deleted;
  importing::remove_unused_document_files(state.vault_root(), db_path, *deleted,
                                          named.file_rel_path, named.markdown_rel_path);
  return deleted;
}

common::Result<std::string> open_doc_in_system_app(state::AppState& state,
                                                   const OpenDocInSystemAppArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& doc_id = args.doc_id;
  auto found =
      db::resolve_doc_source_file(state.get_db_path(), state.vault_root(), case_id, doc_id);
  if (!found) return found.failure();
  if (auto st = platform::open_in_default_app(found->path); !st)
    return common::with_words("无法调用系统应用打开文件: ", st.failure());
  return state::utf8_lossy(found->path.string());
}

common::Result<std::string> resolve_source_file_path(state::AppState& state,
                                                     const ResolveSourceFilePathArgs& args) {
  const std::string& file_rel_path = args.file_rel_path;
  return db::resolve_source_file_path(state.vault_root(), file_rel_path);
}

common::Status reveal_in_finder(const RevealInFinderArgs& args) {
  const std::string& path = args.path;
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st))
    return db::document_error(db::DocumentError::kPathMissing, {{"path", path}});
  if (auto r = platform::reveal_in_file_manager(path); !r)
    return db::document_error(db::DocumentError::kRevealFailed,
                              {{"path", path}, {"detail", r.failure().text}});
  return common::ok_status();
}

}  // namespace app::documents
