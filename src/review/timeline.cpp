/*
 * Reads a project's events from the database in date order, with the title of their document and
 * their page numbers, and turns them into JSON. The optional filters add conditions and bound
 * values side by side, so the caller's words do not become part of the SQL. A failure at any row
 * gives up the whole list instead of answering a part of it.
 */
#include "review/timeline.h"

#include "common/json_list.h"
#include "db/connection.h"
#include "db/like.h"
#include "db/row_reader.h"
#include "state/text_util.h"

namespace review {
namespace {

// An event with no stored persons gets an empty list, so its JSON holds an empty array and not
// null.
std::vector<std::string> parse_persons(const std::optional<std::string>& text) {
  return text ? common::json_string_list(*text) : std::vector<std::string>{};
}

}  // namespace

// Absent values are written as null, so the set of keys is the same for each event.
common::OJson to_json(const TimelineEvent& e) {
  common::OJson j;
  j["id"] = e.id;
  j["event_date_raw"] = common::or_null(e.event_date_raw);
  j["event_date_sort"] = common::or_null(e.event_date_sort);
  j["date_precision"] = e.date_precision;
  j["event_time"] = common::or_null(e.event_time);
  j["event_location"] = common::or_null(e.event_location);
  j["involved_persons"] = e.involved_persons;
  j["event_title"] = e.event_title;
  j["event_summary"] = common::or_null(e.event_summary);
  j["event_type"] = common::or_null(e.event_type);
  j["doc_id"] = common::or_null(e.doc_id);
  j["doc_title"] = common::or_null(e.doc_title);
  j["seq_page_num"] = common::or_null(e.seq_page_num);
  j["printed_page_label"] = common::or_null(e.printed_page_label);
  j["block_id"] = e.block_id;
  return j;
}

common::Result<std::vector<TimelineEvent>> get_case_timeline(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& event_type, const std::optional<std::string>& person_name) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // Conditions and `params` must grow in step, since the question marks are bound by position.
  // With an event type and a person there are four: project, type, and the pattern twice.
  std::string where = "e.case_id = ?";
  std::vector<std::string> params = {case_id};
  // An absent type, an empty one and "all" each mean no filter on the type.
  if (event_type && !event_type->empty() && *event_type != "all") {
    where += " AND e.event_type = ?";
    params.push_back(*event_type);
  }
  if (person_name) {
    std::string name = state::trim_ws(*person_name);
    if (!name.empty()) {
      // Escaping makes % and _ in the name match themselves. The pattern is tried on the stored
      // text of the persons list and on the summary, so a part of a name is enough to match.
      std::string pattern = "%" + db::escape_like(name) + "%";
      where += " AND (e.involved_persons LIKE ? ESCAPE '\\' OR e.event_summary LIKE ? ESCAPE '\\')";
      params.push_back(pattern);
      params.push_back(pattern);
    }
  }
  // The left joins keep events without a document or page. The NULL test sorts as 0 or 1, which
  // puts undated events last. The limit applies after sorting, so beyond 500 events the undated
  // and latest ones are cut first.
  const std::string sql =
      "SELECT\n"
      "e.id, e.event_date_raw, e.event_date_sort, e.date_precision, e.event_time,\n"
      "e.event_location, e.involved_persons, e.event_title, e.event_summary, e.event_type,\n"
      "e.doc_id, d.doc_title, p.seq_page_num, p.printed_page_label, e.block_id\n"
      "FROM entities_events e\n"
      "LEFT JOIN documents d ON d.id = e.doc_id\n"
      "LEFT JOIN pages p ON p.id = e.page_id\n"
      "WHERE " +
      where +
      "\n"
      "ORDER BY (e.event_date_sort IS NULL) ASC, e.event_date_sort ASC, e.event_time ASC\n"
      "LIMIT 500";
  auto st = conn->prepare(sql);
  if (!st) return st.failure();
  // SQL parameters count from 1, the vector from 0.
  for (std::size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
  std::vector<TimelineEvent> out;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    db::RowReader r(*st);
    // Columns are looked up by name, so the select list may be reordered but its names must stay.
    auto col = [&](const char* name) { return st->column_index(name); };
    TimelineEvent e;
    e.id = r.text(col("id"));
    e.event_date_raw = r.opt_text(col("event_date_raw"));
    e.event_date_sort = r.opt_text(col("event_date_sort"));
    e.date_precision = r.text(col("date_precision"));
    e.event_time = r.opt_text(col("event_time"));
    e.event_location = r.opt_text(col("event_location"));
    auto persons = r.opt_text(col("involved_persons"));
    e.event_title = r.text(col("event_title"));
    e.event_summary = r.opt_text(col("event_summary"));
    e.event_type = r.opt_text(col("event_type"));
    e.doc_id = r.opt_text(col("doc_id"));
    e.doc_title = r.opt_text(col("doc_title"));
    e.seq_page_num = r.opt_int64(col("seq_page_num"));
    e.printed_page_label = r.opt_text(col("printed_page_label"));
    e.block_id = r.text(col("block_id"));
    // Tested before the event is added, so a row that could not be read in full does not reach the
    // list.
    if (!r.ok()) return r.failure();
    e.involved_persons = parse_persons(persons);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace review
