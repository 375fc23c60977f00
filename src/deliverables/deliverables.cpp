/*
 * Keeps deliverable drafts in the SQLite table case_deliverables and turns its rows into records
 * and JSON. A save request is read into a SaveDeliverablePayload, given defaults and checked, then
 * inserted or updated, and the stored row is read back as the answer. Saving, listing and deleting
 * each open their own connection through open_with_table, so they share nothing but the database.
 * Saved and listed rows pass through the same column list and the same row mapper, which must stay
 * in step.
 */
#include "deliverables/deliverables.h"
#include "common/json_parse.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/changed_elsewhere.h"
#include "common/uuid.h"
#include "db/cases.h"
#include "db/connection.h"
#include "db/row_reader.h"
#include "db/schema_source.h"
#include "state/text_util.h"

namespace deliverables {
namespace {

namespace fs = std::filesystem;

// The order is a contract with map_deliverable_row, which reads these columns by index from 0 (id)
// to 18 (updated_at). A column added in the middle shifts the ones after it. Callers append their
// own WHERE.
constexpr std::string_view kColumns =
    "SELECT id, case_id, doc_kind, title, stance, client_party, opposing_party, court_stage, "
    "strategy_note, outline_json, content_markdown, table_rows_json, lint_json, status, "
    "model_id, total_tokens, version_no, created_at, updated_at FROM case_deliverables";

common::Result<db::Connection> open_with_table(const fs::path& db_path) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn;
  if (auto st = db::create_missing_table(*conn, "case_deliverables"); !st) {
    return common::with_words("初始化学术交付文稿表失败: ", st.failure());
  }
  return conn;
}

// "dlv_" and the first 12 hexadecimal digits of a fresh version-4 UUID.
std::string new_deliverable_id() { return common::new_uuid_id("dlv_", 12); }

// Absent and unreadable text both give the fallback, so one damaged JSON column does not make the
// whole record unreadable. The stored text "null" is valid JSON and comes back as null, not as the
// fallback.
common::Json parse_or(const std::optional<std::string>& text, common::Json fallback) {
  if (!text) return fallback;
  common::Json v = common::try_parse_json(*text);
  return v.is_discarded() ? fallback : v;
}

// No value and JSON null both become none, which is bound as SQL NULL. Invalid UTF-8 is replaced
// while writing; with the default handling, dump would throw.
std::optional<std::string> json_text(const std::optional<common::Json>& v) {
  if (!v || v->is_null()) return std::nullopt;
  return v->dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

template <std::size_t N>
bool one_of(const std::string_view (&words)[N], std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Joins the words for an error text, for example "outline, draft, final".
template <std::size_t N>
std::string listed(const std::string_view (&words)[N]) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

// What the table's constraints would refuse, refused first in words: a kind or a state it does
// not keep, a project that is not there.
common::Status check_before_write(db::Connection& conn, const SaveDeliverablePayload& p,
                                  std::string_view status, bool creating) {
  // The kind matters on creation alone, since an update does not write doc_kind. The status is
  // written both ways and is checked both ways below.
  if (creating && !one_of(kDocKinds, p.doc_kind)) {
    return deliverable_error(DeliverableError::kUnknownKind,
                             {{"kind", p.doc_kind}, {"kinds", listed(kDocKinds)}});
  }
  if (!one_of(kStatuses, status)) {
    return deliverable_error(DeliverableError::kUnknownStatus,
                             {{"status", std::string(status)}, {"statuses", listed(kStatuses)}});
  }
  // An update needs no project lookup: its WHERE clause also matches case_id, so a wrong project
  // ends as a deliverable that was not found.
  if (creating) {
    auto st = conn.prepare("SELECT 1 FROM cases WHERE id = ?1");
    if (!st) return st.failure();
    st->bind(1, p.case_id);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return db::case_error(db::CaseError::kNotFound, {{"id", p.case_id}});
  }
  return common::ok_status();
}

// Reads the stored row instead of echoing the request, so the answer carries what the request
// cannot know, such as the version number and the time stamps.
common::Result<DeliverableRecord> read_back(db::Connection& conn, const std::string& id) {
  auto st = conn.prepare(std::string(kColumns) + " WHERE id = ?1");
  if (!st) return st.failure();
  st->bind(1, id);
  if (auto row = st->step_row(); !row) return row.failure();
  return map_deliverable_row(*st);
}

// Readers of one optional key: absent and null are none; another type is an error.
common::Result<std::optional<std::string>> opt_text_key(const common::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    // For {"title": 5} the text is "invalid type: number for `title`, expected a string".
    return common::Error{std::string("invalid type: ") + it->type_name() + " for `" + key +
                         "`, expected a string"};
  }
  return std::optional<std::string>{it->get<std::string>()};
}

// Unlike opt_text_key it takes a value of whatever JSON type, so it has no error to report.
std::optional<common::Json> opt_json_key(const common::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return *it;
}

}  // namespace

// A new kind needs a case here and in deliverable_error; without one its name or its text comes
// out empty.
std::string_view error_kind_name(DeliverableError kind) {
  switch (kind) {
    case DeliverableError::kNotFound:
      return "deliverables.not_found";
    case DeliverableError::kTitleNul:
      return "deliverables.title_nul";
    case DeliverableError::kUnknownKind:
      return "deliverables.unknown_kind";
    case DeliverableError::kUnknownStatus:
      return "deliverables.unknown_status";
  }
  return "";
}

// The text is made before the return because `fields` is moved into the error there. The fields a
// kind reads must be filled in by the caller; kTitleNul reads none.
common::Error deliverable_error(DeliverableError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case DeliverableError::kNotFound:
      text = "未找到学术交付文稿: " + common::error_field(fields, "id");
      break;
    case DeliverableError::kTitleNul:
      text = "标题中含有空字符 (NUL)";
      break;
    case DeliverableError::kUnknownKind:
      text = "不支持的交付文稿类型: " + common::error_field(fields, "kind") +
             "（可用: " + common::error_field(fields, "kinds") + "）";
      break;
    case DeliverableError::kUnknownStatus:
      text = "不支持的文稿状态: " + common::error_field(fields, "status") +
             "（可用: " + common::error_field(fields, "statuses") + "）";
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::OJson to_json(const DeliverableRecord& r) {
  common::OJson o;
  o["id"] = r.id;
  o["case_id"] = r.case_id;
  o["doc_kind"] = r.doc_kind;
  o["title"] = r.title;
  o["stance"] = r.stance;
  o["client_party"] = common::or_null(r.client_party);
  o["opposing_party"] = common::or_null(r.opposing_party);
  o["court_stage"] = r.court_stage;
  o["strategy_note"] = common::or_null(r.strategy_note);
  // Dumping and parsing again carries the value from Json over to OJson, a different type. A null
  // outline comes through as null.
  o["outline"] = common::parse_ordered_json(r.outline.dump());
  o["content_markdown"] = r.content_markdown;
  o["table_rows"] = common::parse_ordered_json(r.table_rows.dump());
  o["lint"] = common::parse_ordered_json(r.lint.dump());
  o["status"] = r.status;
  o["model_id"] = common::or_null(r.model_id);
  o["total_tokens"] = r.total_tokens;
  o["version_no"] = r.version_no;
  o["created_at"] = common::or_null(r.created_at);
  o["updated_at"] = common::or_null(r.updated_at);
  return o;
}

// Stops at the first problem, with the required keys read before the optional ones. Nothing is
// trimmed or given a default here; save_deliverable does that.
common::Result<SaveDeliverablePayload> read_save_deliverable_payload(const common::Json& value) {
  if (!value.is_object()) {
    return common::Error{std::string("invalid type: ") + value.type_name() +
                         ", expected an object"};
  }
  SaveDeliverablePayload p;
  // Pairs a key with the member it fills, so a new required text needs one more entry and no new
  // code.
  struct Required {
    const char* key;
    std::string* out;
  } required[] = {{"case_id", &p.case_id}, {"doc_kind", &p.doc_kind}, {"title", &p.title}};
  for (const auto& r : required) {
    auto v = opt_text_key(value, r.key);
    if (!v) return v.failure();
    // A null value is reported as missing too, while an empty string counts as present.
    // {"case_id": "c1", "title": "T"} gives "missing field `doc_kind`".
    if (!v.value()) return common::Error{std::string("missing field `") + r.key + "`"};
    *r.out = std::move(*v.value());
  }
  struct Optional {
    const char* key;
    std::optional<std::string>* out;
  } optional[] = {{"id", &p.id},
                  {"stance", &p.stance},
                  {"client_party", &p.client_party},
                  {"opposing_party", &p.opposing_party},
                  {"court_stage", &p.court_stage},
                  {"strategy_note", &p.strategy_note},
                  {"content_markdown", &p.content_markdown},
                  {"status", &p.status},
                  {"base_title", &p.base_title},
                  {"base_content_markdown", &p.base_content_markdown}};
  for (const auto& o : optional) {
    auto v = opt_text_key(value, o.key);
    if (!v) return v.failure();
    *o.out = std::move(v.value());
  }
  // These may be JSON of whatever shape; save_deliverable stores them as text without looking
  // inside.
  p.outline = opt_json_key(value, "outline");
  p.table_rows = opt_json_key(value, "table_rows");
  p.lint = opt_json_key(value, "lint");
  return p;
}

common::Result<DeliverableRecord> map_deliverable_row(const db::Statement& row) {
  db::RowReader r(row);
  DeliverableRecord d;
  d.id = r.text(0);
  d.case_id = r.text(1);
  d.doc_kind = r.text(2);
  d.title = r.text(3);
  d.stance = r.text(4);
  d.client_party = r.opt_text(5);
  d.opposing_party = r.opt_text(6);
  d.court_stage = r.text(7);
  d.strategy_note = r.opt_text(8);
  // The JSON columns are held as text for now and parsed after the check of the reader below, so a
  // failed read is reported before parsing starts.
  auto outline = r.opt_text(9);
  d.content_markdown = r.text(10);
  auto rows = r.opt_text(11);
  auto lint = r.opt_text(12);
  d.status = r.text(13);
  d.model_id = r.opt_text(14);
  // NULL reads as 0 tokens and as version 1, the same values a new DeliverableRecord starts with.
  d.total_tokens = r.opt_int64(15).value_or(0);
  d.version_no = r.opt_int64(16).value_or(1);
  d.created_at = r.opt_text(17);
  d.updated_at = r.opt_text(18);
  if (!r.ok()) return r.failure();
  d.outline = parse_or(outline, nullptr);
  d.table_rows = parse_or(rows, nullptr);
  // Lint falls back to an empty list, the outline and the table rows to null.
  d.lint = parse_or(lint, common::Json::array());
  return d;
}

common::Result<DeliverableRecord> save_deliverable(const fs::path& db_path,
                                                   const SaveDeliverablePayload& p) {
  auto conn = open_with_table(db_path);
  if (!conn) return conn.failure();

  // The trimmed title is what gets stored, and so what a later base_title is compared with.
  const std::string title = state::trim_ws(p.title);
  // These defaults serve updates as well as new records: a request without a status writes
  // "draft", and one without content_markdown writes an empty text.
  const std::string stance = p.stance.value_or("plaintiff");
  const std::string court_stage = p.court_stage.value_or("first_instance");
  const std::string status = p.status.value_or("draft");
  const std::string content = p.content_markdown.value_or("");
  // Outline and rows stay optional so that an update can tell "not sent" from a new value; lint
  // becomes "[]" instead, so a save without findings clears the old ones.
  const std::optional<std::string> outline = json_text(p.outline);
  const std::optional<std::string> rows = json_text(p.table_rows);
  const std::string lint = json_text(p.lint).value_or("[]");

  std::string id;
  // An id of white space alone counts as none. Another id is used exactly as sent, without
  // trimming.
  const bool creating = !(p.id && !state::trim_ws(*p.id).empty());
  if (auto ok = check_before_write(*conn, p, status, creating); !ok) return ok.failure();
  if (!creating) {
    id = *p.id;
    // The base texts are compared inside the UPDATE, so no other save can slip in between the
    // comparison and the write. A NULL base switches its comparison off. COALESCE keeps the stored
    // outline or rows when none were sent. With base_title "A" and a stored title "B", no row
    // matches and nothing is changed.
    auto changed = conn->execute(
        "UPDATE case_deliverables SET title = ?1, stance = ?2, client_party = ?3, "
        "opposing_party = ?4, court_stage = ?5, strategy_note = ?6, "
        "outline_json = COALESCE(?7, outline_json), content_markdown = ?8, "
        "table_rows_json = COALESCE(?9, table_rows_json), lint_json = ?10, status = ?11, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?12 AND case_id = ?13 "
        "AND (?14 IS NULL OR title = ?14) AND (?15 IS NULL OR content_markdown = ?15)",
        title, stance, p.client_party, p.opposing_party, court_stage, p.strategy_note, outline,
        content, rows, lint, status, id, p.case_id, p.base_title, p.base_content_markdown);
    if (!changed) return common::with_words("保存学术交付文稿失败: ", changed.failure());
    // No row changed has two possible causes: the record is not there, or a base text differs.
    // Without base texts it can only be the first.
    if (*changed == 0) {
      if (p.base_title || p.base_content_markdown) {
        // Asks for the same id and project without the base texts. A row found now means the text
        // was what did not match, so the save is refused as changed elsewhere.
        auto st = conn->prepare("SELECT 1 FROM case_deliverables WHERE id = ?1 AND case_id = ?2");
        if (st) {
          st->bind(1, id).bind(2, p.case_id);
          if (auto more = st->step(); more && *more) {
            return common::changed_elsewhere("deliverable", "content_markdown");
          }
        }
      }
      return deliverable_error(DeliverableError::kNotFound, {{"id", id}});
    }
  } else {
    id = new_deliverable_id();
    std::int64_t version = 1;
    // Versions are counted per project and kind. COALESCE turns "none yet" into 0, so the first
    // record gets 1; with 1, 2 and 3 stored, the next gets 4. The number comes from the highest
    // one still stored, so deleting version 3 frees it for the next record.
    if (auto st = conn->prepare("SELECT COALESCE(MAX(version_no), 0) FROM case_deliverables "
                                "WHERE case_id = ?1 AND doc_kind = ?2")) {
      st->bind(1, p.case_id).bind(2, p.doc_kind);
      if (st->step_row() && st->column_type(0) == db::ColumnType::kInteger) {
        version = st->column_int64(0) + 1;
      }
    }
    // The columns model_id, total_tokens, created_at and updated_at are not named here and take
    // the table's own defaults.
    auto inserted = conn->execute(
        "INSERT INTO case_deliverables (id, case_id, doc_kind, title, stance, client_party, "
        "opposing_party, court_stage, strategy_note, outline_json, content_markdown, "
        "table_rows_json, lint_json, status, version_no) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        id, p.case_id, p.doc_kind, title, stance, p.client_party, p.opposing_party, court_stage,
        p.strategy_note, outline, content, rows, lint, status, version);
    if (!inserted) return common::with_words("创建学术交付文稿失败: ", inserted.failure());
  }
  // Both branches have set `id` by now, and the same connection is used, so the row just written
  // is what is read.
  return read_back(*conn, id);
}

common::Result<std::vector<DeliverableRecord>> list_deliverables(const fs::path& db_path,
                                                                 const std::string& case_id) {
  auto conn = open_with_table(db_path);
  if (!conn) return conn.failure();
  // An update stamps whole seconds, so two saves can share a time; the version then decides.
  // Versions of different kinds are counted separately, so between kinds that says nothing about
  // age.
  auto st = conn->prepare(std::string(kColumns) +
                          " WHERE case_id = ?1 ORDER BY updated_at DESC, version_no DESC");
  if (!st) return st.failure();
  st->bind(1, case_id);
  std::vector<DeliverableRecord> out;
  // A failed step or an unreadable row ends the listing with its error and drops the records
  // gathered so far. A project without drafts gives an empty list.
  while (true) {
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) break;
    auto rec = map_deliverable_row(*st);
    if (!rec) return rec.failure();
    out.push_back(std::move(rec.value()));
  }
  return out;
}

common::Status delete_deliverable(const fs::path& db_path, const std::string& id) {
  auto conn = open_with_table(db_path);
  if (!conn) return conn.failure();
  // Matches on the id alone, while an update also needs the project. The number of rows deleted is
  // not looked at, so deleting twice succeeds both times.
  auto r = conn->execute("DELETE FROM case_deliverables WHERE id = ?1", id);
  if (!r) return r.failure();
  return common::ok_status();
}

}  // namespace deliverables
