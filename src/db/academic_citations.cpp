/*
 * Reads bibliographic rows from SQLite into records and turns records into JSON. Both queries
 * share one select list, and the row mapper reads its columns by position. The mapper takes every
 * column first, checks the reader once, and only then parses the two JSON columns, where bad
 * content gives an empty list and not an error. A missing file is noticed before a connection is
 * opened, and a missing table is told from the error's text.
 */
#include "db/academic_citations.h"
#include "common/json_parse.h"

#include <set>
#include <system_error>

#include "db/connection.h"
#include "db/row_reader.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// row_to_academic_citation reads these by index, from 0 (doc_id) to 19 (updated_at), so a column
// added or moved here must change there too. doc_id, case_id, cite_key and title have no COALESCE
// and arrive as stored, NULL included.
constexpr std::string_view kSelect =
    "SELECT doc_id, case_id, cite_key, COALESCE(entry_type, 'article'), title, "
    "COALESCE(authors_json, '[]'), COALESCE(year, ''), COALESCE(container_title, ''), "
    "COALESCE(volume, ''), COALESCE(issue, ''), COALESCE(pages_range, ''), "
    "COALESCE(publisher, ''), COALESCE(place, ''), COALESCE(doi, ''), COALESCE(arxiv_id, ''), "
    "COALESCE(isbn_issn, ''), COALESCE(lang, 'zh'), COALESCE(chapter_tree_json, '[]'), "
    "COALESCE(metadata_confidence, 0.9), COALESCE(updated_at, '') FROM academic_citations";

// The error_code overload keeps `exists` from throwing; a path that cannot be examined counts as
// absent.
bool file_reachable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// SQLite has no separate result code for a missing table (it is the generic SQLITE_ERROR), so the
// message has to tell it apart.
bool is_missing_table(const std::string& error) {
  return error.find("no such table") != std::string::npos;
}

// Parses an array of objects, refusing any object that repeats a key (the parser alone would
// keep the last value).
std::optional<common::Json> parse_object_array(const std::string& text) {
  bool repeated = false;
  // One set of seen keys for each open object, innermost last, so that only a repeat within the
  // same object counts: {"a":{"a":1}} passes, {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int /*depth*/, common::Json::parse_event_t event, common::Json& parsed) {
    using E = common::Json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    // True keeps the parsed value; a repeat is only noted here and judged once the parse has
    // ended.
    return true;
  };
  common::Json v = common::try_parse_json(text, cb);
  if (v.is_discarded() || repeated || !v.is_array()) return std::nullopt;
  // A single element that is not an object refuses the whole array.
  for (const auto& e : v)
    if (!e.is_object()) return std::nullopt;
  return v;
}

// A text field: absent is empty, anything but a string refuses the list.
bool read_text(const common::Json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end()) return true;
  // A JSON null is not a string either, so it refuses the list.
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A whole number that fits a signed 64-bit integer.
bool read_i64(const common::Json& o, const char* key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end()) return true;
  // The parser stores 5 as unsigned and -5 as signed, and is_number_integer holds for both, hence
  // the second test: only negative parsed numbers take this branch.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // 9223372036854775808 is one past INT64_MAX and is refused here, where the cast would
    // otherwise turn it negative.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  // Floats end here, even whole ones such as 3.0, as do strings and null.
  return false;
}

}  // namespace

common::OJson to_json(const AcademicAuthorItem& a) {
  return common::OJson{
      {"family", a.family}, {"given", a.given}, {"literal", common::or_null(a.literal)}};
}

common::OJson to_json(const AcademicChapterNode& c) {
  return common::OJson{{"level", c.level},       {"number", c.number},
                       {"title", c.title},       {"label", c.label},
                       {"seq_page", c.seq_page}, {"printed_page", c.printed_page}};
}

common::OJson to_json(const AcademicCitationRecord& r) {
  // Begun as an array so that a record without authors gives [] and not null; the same goes for
  // the chapters.
  common::OJson authors = common::OJson::array();
  for (const auto& a : r.authors) authors.push_back(to_json(a));
  common::OJson chapters = common::OJson::array();
  for (const auto& c : r.chapter_tree) chapters.push_back(to_json(c));
  common::OJson o;
  o["doc_id"] = r.doc_id;
  o["case_id"] = r.case_id;
  o["cite_key"] = r.cite_key;
  o["entry_type"] = r.entry_type;
  o["title"] = r.title;
  o["authors"] = std::move(authors);
  o["year"] = r.year;
  o["container_title"] = r.container_title;
  o["volume"] = r.volume;
  o["issue"] = r.issue;
  o["pages_range"] = r.pages_range;
  o["publisher"] = r.publisher;
  o["place"] = r.place;
  o["doi"] = r.doi;
  o["arxiv_id"] = r.arxiv_id;
  o["isbn_issn"] = r.isbn_issn;
  o["lang"] = r.lang;
  o["chapter_tree"] = std::move(chapters);
  o["metadata_confidence"] = r.metadata_confidence;
  o["updated_at"] = r.updated_at;
  return o;
}

// All or nothing: one bad entry drops the good ones read before it, so a caller never gets a
// shortened list.
std::vector<AcademicAuthorItem> parse_academic_authors(const std::string& json_text) {
  auto arr = parse_object_array(json_text);
  if (!arr) return {};
  std::vector<AcademicAuthorItem> out;
  for (const auto& o : *arr) {
    AcademicAuthorItem a;
    if (!read_text(o, "family", a.family) || !read_text(o, "given", a.given)) return {};
    auto lit = o.find("literal");
    // Absent and null both leave `literal` unset, while an empty string sets it to an empty text.
    if (lit != o.end() && !lit->is_null()) {
      if (!lit->is_string()) return {};
      a.literal = lit->get<std::string>();
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<AcademicChapterNode> parse_academic_chapter_tree(const std::string& json_text) {
  auto arr = parse_object_array(json_text);
  if (!arr) return {};
  std::vector<AcademicChapterNode> out;
  for (const auto& o : *arr) {
    AcademicChapterNode c;
    // Keys that are absent keep the node's defaults (0 or empty text); the first wrongly typed one
    // gives up the whole tree.
    if (!read_i64(o, "level", c.level) || !read_text(o, "number", c.number) ||
        !read_text(o, "title", c.title) || !read_text(o, "label", c.label) ||
        !read_i64(o, "seq_page", c.seq_page) || !read_text(o, "printed_page", c.printed_page)) {
      return {};
    }
    out.push_back(std::move(c));
  }
  return out;
}

common::Result<AcademicCitationRecord> row_to_academic_citation(const Statement& row) {
  RowReader r(row);
  AcademicCitationRecord rec;
  std::string authors = r.text(5);
  std::string chapters = r.text(17);
  rec.doc_id = r.text(0);
  rec.case_id = r.text(1);
  rec.cite_key = r.text(2);
  rec.entry_type = r.text(3);
  rec.title = r.text(4);
  rec.year = r.text(6);
  rec.container_title = r.text(7);
  rec.volume = r.text(8);
  rec.issue = r.text(9);
  rec.pages_range = r.text(10);
  rec.publisher = r.text(11);
  rec.place = r.text(12);
  rec.doi = r.text(13);
  rec.arxiv_id = r.text(14);
  rec.isbn_issn = r.text(15);
  rec.lang = r.text(16);
  rec.metadata_confidence = r.real(18);
  rec.updated_at = r.text(19);
  // One check after the last read answers for all twenty columns; the JSON texts are parsed only
  // when the row itself was read.
  if (!r.ok()) return r.failure();
  rec.authors = parse_academic_authors(authors);
  rec.chapter_tree = parse_academic_chapter_tree(chapters);
  return rec;
}

common::Result<std::optional<AcademicCitationRecord>> get_doc_academic_citation(
    const fs::path& db_path, const std::string& doc_id) {
  using Answer = std::optional<AcademicCitationRecord>;
  if (!file_reachable(db_path)) return Answer{};
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // Shared by the prepare, the step and the row mapping, so a missing table means no record at
  // each of them, and other errors get the same prefix. A connection that fails to open has
  // already returned its own error.
  auto fail = [](const common::Error& e) -> common::Result<Answer> {
    if (is_missing_table(e.text)) return Answer{};
    return common::with_words("读取文献书目信息失败: ", e);
  };
  auto st = conn->prepare(std::string(kSelect) + " WHERE doc_id = ?1");
  if (!st) return fail(st.failure());
  st->bind(1, doc_id);
  auto row = st->step();
  if (!row) return fail(row.failure());
  if (!*row) return Answer{};
  auto rec = row_to_academic_citation(*st);
  if (!rec) return fail(rec.failure());
  return Answer{std::move(rec.value())};
}

common::Result<std::vector<AcademicCitationRecord>> list_case_academic_citations(
    const fs::path& db_path, const std::string& case_id) {
  using List = std::vector<AcademicCitationRecord>;
  if (!file_reachable(db_path)) return List{};
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // `year` in the ORDER BY is the table's column, not the COALESCE expression. SQLite ranks NULL
  // below every value, so under DESC the records without a year come last.
  auto st =
      conn->prepare(std::string(kSelect) + " WHERE case_id = ?1 ORDER BY year DESC, cite_key ASC");
  if (!st) {
    // The missing table is looked for at prepare, where SQLite resolves table names; later errors
    // are passed on as they are.
    if (is_missing_table(st.error())) return List{};
    return common::with_words("查询课题书目列表失败: ", st.failure());
  }
  st->bind(1, case_id);
  List out;
  while (true) {
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) break;
    auto rec = row_to_academic_citation(*st);
    // A row that cannot be mapped ends the call with its error, and the records gathered so far
    // are dropped.
    if (!rec) return rec.failure();
    out.push_back(std::move(rec.value()));
  }
  return out;
}

}  // namespace db
