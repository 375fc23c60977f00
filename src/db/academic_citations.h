// The bibliographic records of a project's sources (table academic_citations, filled by the
// sidecar's bibliography sync). Reads only: a missing database file or table has no records,
// and no read creates the file.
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

struct AcademicAuthorItem {
  std::string family;
  std::string given;
  std::optional<std::string> literal;
};

// One entry of a chapter tree, a flat list in reading order nested by `level`.
struct AcademicChapterNode {
  std::int64_t level = 0;
  std::string number;
  std::string title;
  std::string label;
  std::int64_t seq_page = 0;
  std::string printed_page;
};

struct AcademicCitationRecord {
  std::string doc_id;
  std::string case_id;
  std::string cite_key;
  std::string entry_type;
  std::string title;
  std::vector<AcademicAuthorItem> authors;
  std::string year;
  std::string container_title;
  std::string volume;
  std::string issue;
  std::string pages_range;
  std::string publisher;
  std::string place;
  std::string doi;
  std::string arxiv_id;
  std::string isbn_issn;
  std::string lang;
  std::vector<AcademicChapterNode> chapter_tree;
  double metadata_confidence = 0.9;
  std::string updated_at;
};

common::OJson to_json(const AcademicAuthorItem& a);
common::OJson to_json(const AcademicChapterNode& c);
common::OJson to_json(const AcademicCitationRecord& r);

// The stored JSON lists; a text that is not such a list (or has a wrongly typed value or a
// repeated key) gives an empty list.
std::vector<AcademicAuthorItem> parse_academic_authors(const std::string& json_text);
std::vector<AcademicChapterNode> parse_academic_chapter_tree(const std::string& json_text);

// Maps one row of the record's select list; the error is the database layer's column error.
common::Result<AcademicCitationRecord> row_to_academic_citation(const Statement& row);

// None when the document has no record (or the file or table is missing). Errors: the
// connection's text, "读取文献书目信息失败: …".
common::Result<std::optional<AcademicCitationRecord>> get_doc_academic_citation(
    const std::filesystem::path& db_path, const std::string& doc_id);

// Newest year first, then cite key. Errors: the connection's text, "查询课题书目列表失败: …"
// (prepare), the database's own text (reading a row).
common::Result<std::vector<AcademicCitationRecord>> list_case_academic_citations(
    const std::filesystem::path& db_path, const std::string& case_id);

}  // namespace db
