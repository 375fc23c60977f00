// Documents of a project (the `documents` table with its raw file and counts): the
// DocumentItem record and the one query that builds it, listing, renaming and retyping,
// deleting with everything that hangs on a document, and the entity scope of several at once.
// Documents are created by the sidecar's ingest, never here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/sqlite.h"

namespace db {

struct DocumentItem {
  std::string doc_id;
  std::string doc_title;
  std::optional<std::string> doc_type;
  std::optional<std::int64_t> page_start;
  std::optional<std::int64_t> page_end;
  std::optional<std::string> markdown_rel_path;
  std::optional<std::string> file_name;
  std::optional<std::string> file_rel_path;
  std::int64_t page_count = 0;
  std::int64_t pending_count = 0;
  std::int64_t low_confidence_pending_count = 0;
  std::string entity_scope_status = "auto";
  std::int64_t pending_entity_count = 0;
  std::vector<std::string> pending_entity_preview;
};

// Keys in field order; absent optional fields travel as null.
common::OJson to_json(const DocumentItem& d);

// One row of the document query; required columns that cannot be read fail it.
common::Result<DocumentItem> row_to_document_item(const Statement& row);

// The project's documents by ascending title.
common::Result<std::vector<DocumentItem>> list_documents(const std::filesystem::path& db_path,
                                                         const std::string& case_id);
// The kinds of the document operations' refusals the interface words itself.
enum class DocumentError {
  kTitleEmpty,    // a title that is blank once trimmed
  kNotFound,      // field "doc_id": no document of that id
  kDeleteFailed,  // fields "doc_id", "detail" (the engine's words): its row could not be removed
  // Finding a document's original file.
  kOriginalMissing,   // field "name": no readable original in any place it may be
  kNoOriginalPath,    // no stored path of the original
  kOriginalAbsolute,  // the stored path is absolute (it must lie in the library)
  kOriginalOutside,   // the stored path leads outside the library
  kOriginalGone,      // field "path": the stored file is no longer there
  kPathMissing,       // field "path": a file to show in the file manager is not there
  kRevealFailed,      // fields "path", "detail" (the system's words): the file manager not started
};
std::string_view error_kind_name(DocumentError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error document_error(DocumentError kind, common::ErrorFields fields = {});

// Sets the trimmed title and the trimmed type ("other" when none or blank). Errors: kTitleEmpty
// ("文献名称不能为空"), "更新文献失败: {}", kNotFound ("文献不存在: {}").
common::Result<DocumentItem> update_document(const std::filesystem::path& db_path,
                                             const std::string& doc_id,
                                             const std::string& doc_title,
                                             const std::optional<std::string>& doc_type);
// What a deleted document named in the vault: its original's stored path, when its raw file
// row went with it, and its transcript's.
struct DeletedDocumentFiles {
  std::optional<std::string> file_rel_path;
  std::optional<std::string> markdown_rel_path;
};
// Deletes the document with its pages, blocks, verifications and events, and its raw file
// row when no other document uses it, all in one transaction begun as a writer (so that it
// waits for an import's write instead of failing); answers its project id, and what it named
// in the vault into `files` when given.
common::Result<std::string> delete_document(const std::filesystem::path& db_path,
                                            const std::string& doc_id,
                                            DeletedDocumentFiles* files = nullptr);
// The number of pages the project holds of the file whose content digest is `file_hash`; none
// when it holds no such file.
common::Result<std::optional<std::uint32_t>> stored_file_pages(const std::filesystem::path& db_path,
                                                               const std::string& case_id,
                                                               const std::string& file_hash);
// Sets "auto", "approved" or "excluded" on the listed documents of the project; answers the
// number of rows changed.
common::Result<std::int64_t> update_documents_entity_scope(const std::filesystem::path& db_path,
                                                           const std::string& case_id,
                                                           const std::vector<std::string>& doc_ids,
                                                           const std::string& status);

}  // namespace db
