/*
 * Lists, edits and deletes document rows, counts the stored pages of an imported file and sets
 * which documents are admitted to the entity scope. The functions that take a database path open a
 * connection of their own, and the two that run several writes wrap them in one transaction, so a
 * failure midway leaves nothing half done. One SELECT text serves both the list and the read-back
 * after an edit, and one mapper turns its rows into items by column name. Deleting rows leaves the
 * disk alone: the paths that have lost their last user go back to the caller.
 */
#include "db/documents.h"

#include <algorithm>
#include <cstdint>
#include "common/json_parse.h"

#include "db/connection.h"
#include "state/text_util.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// The document query without WHERE and ORDER BY; its columns carry the keys' names.
constexpr const char* kDocumentSelect =
    "SELECT d.id AS doc_id, d.doc_title, d.doc_type, d.page_start, d.page_end, "
    "d.markdown_rel_path, r.file_name, r.file_rel_path, "
    "(SELECT COUNT(*) FROM pages pg WHERE pg.doc_id = d.id) AS page_count, "
    "(SELECT COUNT(*) FROM pending_verifications v WHERE v.doc_id = d.id "
    "AND v.status = 'pending') AS pending_count, "
    "(SELECT COUNT(*) FROM pending_verifications v WHERE v.doc_id = d.id "
    "AND v.status = 'pending' AND v.item_category = 'low_confidence') "
    "AS low_confidence_pending_count, "
    "COALESCE(NULLIF(TRIM(d.entity_scope_status), ''), 'auto') AS entity_scope_status, "
    "COALESCE(d.pending_entity_count, 0) AS pending_entity_count, "
    "COALESCE(d.pending_entity_preview, '[]') AS pending_entity_preview "
    "FROM documents d LEFT JOIN raw_files r ON r.id = d.raw_file_id ";

// All or nothing: `["A","B"]` gives two names, while `["A",1]` gives an empty list rather than
// just "A". Text that does not parse to an array also gives an empty list, so a damaged preview
// never makes the document unreadable.
std::vector<std::string> parse_preview(const std::string& text) {
  auto parsed = common::try_parse_json(text);
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Reads back through the same SELECT as the list, so an edited document returns with its counts
// and file name computed the same way. A missing row is a failure here, because `step_row` reports
// it as one.
common::Result<DocumentItem> read_one(Connection& conn, const std::string& doc_id) {
  auto st = conn.prepare(std::string(kDocumentSelect) + "WHERE d.id = ?1");
  if (!st) return st.failure();
  st->bind(1, doc_id);
  if (auto row = st->step_row(); !row) return row.failure();
  return row_to_document_item(*st);
}

// A delete step whose failure gets its own prefix ("" keeps the database's text).
common::Status delete_rows(Connection& conn, const char* sql, const std::string& doc_id,
                           const char* prefix) {
  auto r = conn.execute(sql, doc_id);
  if (!r) return common::with_words(prefix, r.failure());
  // Deleting zero rows counts as success: a document without blocks or pending checks must still
  // be deletable.
  return common::ok_status();
}

}  // namespace

// Absent optional fields stay in the object as null, so a reader finds the same keys for every
// document.
common::OJson to_json(const DocumentItem& d) {
  common::OJson j = common::OJson::object();
  j["doc_id"] = d.doc_id;
  j["doc_title"] = d.doc_title;
  j["doc_type"] = common::or_null(d.doc_type);
  j["page_start"] = common::or_null(d.page_start);
  j["page_end"] = common::or_null(d.page_end);
  j["markdown_rel_path"] = common::or_null(d.markdown_rel_path);
  j["file_name"] = common::or_null(d.file_name);
  j["file_rel_path"] = common::or_null(d.file_rel_path);
  j["page_count"] = d.page_count;
  j["pending_count"] = d.pending_count;
  j["low_confidence_pending_count"] = d.low_confidence_pending_count;
  j["entity_scope_status"] = d.entity_scope_status;
  j["pending_entity_count"] = d.pending_entity_count;
  j["pending_entity_preview"] = d.pending_entity_preview;
  return j;
}

// Two grades of strictness. The id, title and three counts must be present and non-null, and the
// error names the column at fault. The other columns may be null or missing from the query
// altogether and then take an empty value or a default. A query that feeds this mapper must
// therefore use the same column names as `kDocumentSelect`.
common::Result<DocumentItem> row_to_document_item(const Statement& row) {
  auto col = [&row](const char* name) { return row.column_index(name); };
  auto required_text = [&](const char* name) -> common::Result<std::string> {
    int i = col(name);
    if (i < 0) return common::Error{std::string("Invalid column name: ") + name};
    if (row.column_is_null(i)) {
      return common::Error{"Invalid column type Null at index: " + std::to_string(i) +
                           ", name: " + name};
    }
    return row.column_text(i);
  };
  auto required_int = [&](const char* name) -> common::Result<std::int64_t> {
    int i = col(name);
    if (i < 0) return common::Error{std::string("Invalid column name: ") + name};
    if (row.column_is_null(i)) {
      return common::Error{"Invalid column type Null at index: " + std::to_string(i) +
                           ", name: " + name};
    }
    return row.column_int64(i);
  };
  auto opt_text = [&](const char* name) -> std::optional<std::string> {
    int i = col(name);
    // A negative index means the query has no such column; it is treated like a null one, whereas
    // `required_text` turns it into an error.
    return i < 0 ? std::nullopt : row.column_opt_text(i);
  };
  auto opt_int = [&](const char* name) -> std::optional<std::int64_t> {
    int i = col(name);
    return i < 0 ? std::nullopt : row.column_opt_int64(i);
  };

  DocumentItem d;
  auto id = required_text("doc_id");
  if (!id) return id.failure();
  auto title = required_text("doc_title");
  if (!title) return title.failure();
  auto pages = required_int("page_count");
  if (!pages) return pages.failure();
  auto pending = required_int("pending_count");
  if (!pending) return pending.failure();
  auto low = required_int("low_confidence_pending_count");
  if (!low) return low.failure();
  // Values are moved out only after all five required reads have passed.
  d.doc_id = std::move(id.value());
  d.doc_title = std::move(title.value());
  d.page_count = *pages;
  d.pending_count = *pending;
  d.low_confidence_pending_count = *low;
  d.doc_type = opt_text("doc_type");
  d.page_start = opt_int("page_start");
  d.page_end = opt_int("page_end");
  d.markdown_rel_path = opt_text("markdown_rel_path");
  d.file_name = opt_text("file_name");
  d.file_rel_path = opt_text("file_rel_path");
  // The shared SELECT already replaces null with these same defaults; they matter here for a query
  // that omits the columns. Keep the two sets equal, or the same document would read differently
  // depending on the query.
  d.entity_scope_status = opt_text("entity_scope_status").value_or("auto");
  d.pending_entity_count = opt_int("pending_entity_count").value_or(0);
  d.pending_entity_preview = parse_preview(opt_text("pending_entity_preview").value_or("[]"));
  return d;
}

// A project without documents, or an unknown project id, gives an empty list and no error.
// Documents with equal titles come in no fixed order, since the title is the sole sort key.
common::Result<std::vector<DocumentItem>> list_documents(const fs::path& db_path,
                                                         const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto st =
      conn->prepare(std::string(kDocumentSelect) + "WHERE d.case_id = ?1 ORDER BY d.doc_title ASC");
  if (!st) return st.failure();
  st->bind(1, case_id);
  std::vector<DocumentItem> out;
  while (true) {
    auto more = st->step();
    // A failed step drops the rows gathered so far, so a caller can't mistake a partial list for
    // the whole one.
    if (!more) return more.failure();
    if (!*more) break;
    auto item = row_to_document_item(*st);
    if (!item) return item.failure();
    out.push_back(std::move(item.value()));
  }
  return out;
}

std::string_view error_kind_name(DocumentError kind) {
  switch (kind) {
    case DocumentError::kTitleEmpty:
      return "documents.title_empty";
    case DocumentError::kNotFound:
      return "documents.not_found";
    case DocumentError::kDeleteFailed:
      return "documents.delete_failed";
    case DocumentError::kOriginalMissing:
      return "documents.original_missing";
    case DocumentError::kNoOriginalPath:
      return "documents.no_original_path";
    case DocumentError::kOriginalAbsolute:
      return "documents.original_absolute";
    case DocumentError::kOriginalOutside:
      return "documents.original_outside";
    case DocumentError::kOriginalGone:
      return "documents.original_gone";
    case DocumentError::kPathMissing:
      return "documents.path_missing";
    case DocumentError::kRevealFailed:
      return "documents.reveal_failed";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, which lets a
  // compiler that checks enum switches point out a kind added without a name.
  return "documents.not_found";
}

// Builds the text from the fields that the kind needs: kNotFound with doc_id "d1" gives "文献不存在:
// d1". Fields the text does not use, such as the doc_id sent along with kDeleteFailed, still
// travel in the error.
common::Error document_error(DocumentError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case DocumentError::kTitleEmpty:
      text = "文献名称不能为空";
      break;
    case DocumentError::kNotFound:
      text = "文献不存在: " + common::error_field(fields, "doc_id");
      break;
    case DocumentError::kDeleteFailed:
      text = "删除文献记录失败: " + common::error_field(fields, "detail");
      break;
    case DocumentError::kOriginalMissing:
      text = "未找到文献原件文件: " + common::error_field(fields, "name");
      break;
    case DocumentError::kNoOriginalPath:
      text = "该文献未记录原始文件路径";
      break;
    case DocumentError::kOriginalAbsolute:
      text = "拒绝访问绝对路径";
      break;
    case DocumentError::kOriginalOutside:
      text = "拒绝越界访问 vault_root 之外的文件";
      break;
    case DocumentError::kOriginalGone:
      text = "原始文件已不存在或已移动: " + common::error_field(fields, "path");
      break;
    case DocumentError::kPathMissing:
      text = "文件不存在: " + common::error_field(fields, "path");
      break;
    case DocumentError::kRevealFailed:
      text = "无法在文件管理器中显示此文件: " + common::error_field(fields, "detail");
      break;
  }
  // The fields are given away only here, after the switch has read from them.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

// Title and type are trimmed and checked before the database is opened, so a blank title costs no
// connection. The title "  A " is stored as "A".
common::Result<DocumentItem> update_document(const fs::path& db_path, const std::string& doc_id,
                                             const std::string& doc_title,
                                             const std::optional<std::string>& doc_type) {
  std::string title = state::trim_ws(doc_title);
  if (title.empty()) return document_error(DocumentError::kTitleEmpty);
  std::string type = doc_type ? state::trim_ws(*doc_type) : std::string();
  // An absent type and a blank one both end here, so an edit that leaves the type out overwrites
  // the stored one with "other" instead of keeping it.
  if (type.empty()) type = "other";

  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto changed = conn->execute("UPDATE documents SET doc_title = ?1, doc_type = ?2 WHERE id = ?3",
                               title, type, doc_id);
  if (!changed) return common::with_words("更新文献失败: ", changed.failure());
  // An UPDATE that matches nothing succeeds with a count of 0, so this is where an unknown id
  // shows. SQLite counts matched rows, so saving unchanged values still counts 1 and isn't taken
  // for a missing document.
  if (*changed == 0) return document_error(DocumentError::kNotFound, {{"doc_id", doc_id}});
  return read_one(*conn, doc_id);
}

// Deletes one document and answers the id of its project. `files` may be null; otherwise it
// receives the relative paths that the caller may now clean up.
common::Result<std::string> delete_document(const fs::path& db_path, const std::string& doc_id,
                                            DeletedDocumentFiles* files) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // Begun as a writer: it reads first, and a deferred one would be refused at its first delete
  // while an import writes.
  auto tx = Transaction::begin(*conn);
  if (!tx) return common::with_words("删除文献失败: ", tx.failure());

  std::string case_id;
  std::optional<std::string> raw_file_id;
  DeletedDocumentFiles named;
  {
    // Read before the deletes, because the project id and the paths can't be looked up once the
    // row is gone. The LEFT JOIN keeps a document that has no raw file, leaving its original path
    // empty.
    auto st = conn->prepare(
        "SELECT d.case_id, d.raw_file_id, d.markdown_rel_path, r.file_rel_path FROM documents d "
        "LEFT JOIN raw_files r ON r.id = d.raw_file_id WHERE d.id = ?1");
    if (!st) return common::with_words("删除文献失败: ", st.failure());
    st->bind(1, doc_id);
    if (auto row = st->step_row(); !row) {
      if (common::is_kind(row.failure(), DbErrorKind::kNoRows))
        return document_error(DocumentError::kNotFound, {{"doc_id", doc_id}});
      return common::with_words("删除文献失败: ", row.failure());
    }
    case_id = st->column_text(0);
    raw_file_id = st->column_opt_text(1);
    named.markdown_rel_path = st->column_opt_text(2);
    named.file_rel_path = st->column_opt_text(3);
  }

  // Anything failing from here rolls the transaction back when `tx` goes out of scope.
  if (auto s =
          delete_rows(*conn, "DELETE FROM pages WHERE doc_id = ?1", doc_id, "删除文献页面失败: ");
      !s)
    return s.failure();
  // Dependent rows go before the document row, so that no foreign key on them can block the final
  // delete.
  if (auto s =
          delete_rows(*conn, "DELETE FROM blocks WHERE doc_id = ?1", doc_id, "删除文献切片失败: ");
      !s)
    return s.failure();
  if (auto s =
          delete_rows(*conn, "DELETE FROM pending_verifications WHERE doc_id = ?1", doc_id, "");
      !s)
    return s.failure();
  if (auto s = delete_rows(*conn, "DELETE FROM entities_events WHERE doc_id = ?1", doc_id, ""); !s)
    return s.failure();
  // A failure of the engine's own kind (a busy database) keeps it; any other is this step's.
  if (auto s = conn->execute("DELETE FROM documents WHERE id = ?1", doc_id); !s) {
    if (!s.error_kind().empty()) return common::with_words("删除文献记录失败: ", s.failure());
    return document_error(DocumentError::kDeleteFailed,
                          {{"doc_id", doc_id}, {"detail", s.error()}});
  }

  // Counted after the document row is gone, so it covers just the other users of the same
  // original. With two documents on one raw file, deleting the first counts 1 and keeps the file's
  // row and path; deleting the second counts 0, removes the row and reports the path.
  if (raw_file_id) {
    auto st = conn->prepare("SELECT COUNT(*) FROM documents WHERE raw_file_id = ?1");
    if (!st) return st.failure();
    st->bind(1, *raw_file_id);
    if (auto row = st->step_row(); !row) return row.failure();
    if (st->column_int64(0) == 0) {
      auto r = conn->execute("DELETE FROM raw_files WHERE id = ?1", *raw_file_id);
      if (!r) return r.failure();
    } else {
      named.file_rel_path.reset();  // another document still uses the original
    }
  } else {
    named.file_rel_path.reset();
  }
  if (auto c = tx->commit(); !c) return common::with_words("提交删除事务失败: ", c.failure());
  // Filled only after the commit. Had it been filled earlier, a failed commit could lead the
  // caller to remove files whose rows are still there.
  if (files) *files = std::move(named);
  return case_id;
}

// Three outcomes to keep apart: a failure, an empty optional when the project has no raw file with
// this hash, and a number, which is 0 for a file recorded without pages.
common::Result<std::optional<std::uint32_t>> stored_file_pages(const fs::path& db_path,
                                                               const std::string& case_id,
                                                               const std::string& file_hash) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // GROUP BY makes an unknown hash return no row; a bare COUNT would return one row holding 0.
  // COUNT(p.id) skips the null that the LEFT JOIN yields for a file without pages, where COUNT(*)
  // would say 1. Among several rows with the same hash, the newest is used.
  auto st = conn->prepare(
      "SELECT COUNT(p.id) FROM raw_files r LEFT JOIN pages p ON p.raw_file_id = r.id "
      "WHERE r.case_id = ?1 AND r.file_hash = ?2 GROUP BY r.id ORDER BY r.created_at DESC LIMIT 1");
  if (!st) return st.failure();
  st->bind(1, case_id);
  st->bind(2, file_hash);
  auto row = st->step();
  if (!row) return row.failure();
  if (!*row) return std::optional<std::uint32_t>();
  const std::int64_t n = st->column_int64(0);
  // Clamped before narrowing: a count of 4294967296 would otherwise wrap to 0.
  return std::optional<std::uint32_t>(
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, UINT32_MAX)));
}

// Sets one status on many documents, all or none, and answers how many rows were updated. The
// status is checked first, so an invalid one is refused even with an empty id list.
common::Result<std::int64_t> update_documents_entity_scope(const fs::path& db_path,
                                                           const std::string& case_id,
                                                           const std::vector<std::string>& doc_ids,
                                                           const std::string& status) {
  std::string s = state::trim_ws(status);
  if (s != "auto" && s != "approved" && s != "excluded")
    return common::Error{"无效的文件主体准入状态: " + s};
  if (doc_ids.empty()) return std::int64_t{0};
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto tx = Transaction::begin(*conn);
  if (!tx) return common::with_words("开启主体策略更新事务失败: ", tx.failure());
  std::int64_t total = 0;
  for (const auto& raw : doc_ids) {
    std::string id = state::trim_ws(raw);
    if (id.empty()) continue;
    // The project id is part of the match, so an id belonging to another project changes nothing
    // and adds 0, without an error.
    auto r = conn->execute(
        "UPDATE documents SET entity_scope_status = ?1 WHERE case_id = ?2 AND id = ?3", s, case_id,
        id);
    if (!r) return common::with_words("更新文件主体准入状态失败: ", r.failure());
    // Counts updates, not distinct documents: the ids "a", "a" and " " give 2 when "a" exists, as
    // the blank one is skipped.
    total += *r;
  }
  if (auto c = tx->commit(); !c)
    return common::with_words("提交主体策略更新事务失败: ", c.failure());
  return total;
}

}  // namespace db
