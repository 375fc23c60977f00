/*
 * Collects one project's summary, persons, stamps, transactions and documents into a CaseOverview,
 * and turns that into JSON. get_case_overview reads the summary first, so an unknown id ends the
 * work before the lists are queried. Three of the lists go through read_all, which hands each row
 * to a mapping function as a Row; the Row remembers the first bad column, and read_all checks for
 * it after each mapping. One failed read gives up the whole overview, so a partly filled one is
 * not answered.
 */
#include "db/case_overview.h"

#include "db/cases.h"
#include "db/connection.h"
#include "db/documents.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// Reads columns by name; the first missing column or NULL in a required one is kept as the
// row's error.
class Row {
 public:
  // Holds a reference, so a Row must not outlive its statement. read_all makes a new one for each
  // stepped row, which therefore starts with no error.
  explicit Row(const Statement& s) : s_(s) {}
  // A missing or NULL column gives an empty text and notes the fault, so a mapping can run to its
  // end without a test after each column.
  std::string text(const char* name) {
    int i = index(name);
    if (i < 0) return {};
    if (s_.column_is_null(i)) {
      null_error(i, name);
      return {};
    }
    return s_.column_text(i);
  }
  std::int64_t integer(const char* name) {
    int i = index(name);
    if (i < 0) return 0;
    if (s_.column_is_null(i)) {
      null_error(i, name);
      return 0;
    }
    return s_.column_int64(i);
  }
  // NULL is a valid answer here, but a column name the query doesn't have is still noted as a
  // fault by index().
  std::optional<std::string> opt_text(const char* name) {
    int i = index(name);
    return i < 0 ? std::nullopt : s_.column_opt_text(i);
  }
  std::optional<std::int64_t> opt_integer(const char* name) {
    int i = index(name);
    return i < 0 ? std::nullopt : s_.column_opt_int64(i);
  }
  const std::optional<std::string>& fault() const { return error_; }

 private:
  // A negative index means that the query has no column of that name. An earlier fault is not
  // overwritten, so the message names the first column that went wrong.
  int index(const char* name) {
    int i = s_.column_index(name);
    if (i < 0 && !error_) error_ = std::string("Invalid column name: ") + name;
    return i;
  }
  void null_error(int i, const char* name) {
    if (!error_) {
      error_ = "Invalid column type Null at index: " + std::to_string(i) + ", name: " + name;
    }
  }
  const Statement& s_;
  std::optional<std::string> error_;
};

// Runs a query bound to the case id and maps every row; the first failure is the answer.
template <class T, class Map>
common::Result<std::vector<T>> read_all(Connection& conn, const char* sql,
                                        const std::string& case_id, Map map) {
  auto st = conn.prepare(sql);
  if (!st) return st.failure();
  st->bind(1, case_id);
  std::vector<T> out;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    Row row(*st);
    T item = map(row);
    // Tested before the item is kept, because after a fault it holds empty or zero values that
    // didn't come from the database.
    if (row.fault()) return common::Error{*row.fault()};
    out.push_back(std::move(item));
  }
  return out;
}

// COALESCE in the WHERE clause keeps persons with no role: NULL != 'excluded' is NULL, which would
// drop them. The LEFT JOIN keeps a person whose first document is not found, with a NULL title.
// The two flags need their AS names because Row looks columns up by name.
constexpr const char* kPersonsSql =
    "SELECT p.id, p.name, p.id_card_or_code, p.person_role, p.counterclaim_role, "
    "p.appellate_role, p.contact_info, p.first_seen_doc_id, d.doc_title AS first_seen_doc_title, "
    "COALESCE(p.is_our_client, 0) AS is_our_client, COALESCE(p.role_locked, 0) AS role_locked "
    "FROM entities_persons p LEFT JOIN documents d ON d.id = p.first_seen_doc_id "
    "WHERE p.case_id = ?1 AND COALESCE(p.person_role, 'other') != 'excluded' "
    "ORDER BY p.person_role ASC, p.name ASC";

// The page number is reached from the stamp through its block to that block's page. With LEFT
// JOINs a stamp whose block or page is missing still appears, with a NULL page number; plain joins
// would drop it.
constexpr const char* kStampsSql =
    "SELECT s.id AS stamp_id, s.entity_name, s.stamp_type, s.color, s.overlapping_text, "
    "s.is_cross_page, s.doc_id, d.doc_title, p.seq_page_num "
    "FROM entities_stamps s LEFT JOIN documents d ON d.id = s.doc_id "
    "LEFT JOIN blocks b ON b.id = s.block_id LEFT JOIN pages p ON p.id = b.page_id "
    "WHERE s.case_id = ?1 ORDER BY s.entity_name ASC, d.doc_title ASC, p.seq_page_num ASC";

// Within one date the larger amount comes first, 900 before 500. Transactions without a date lead
// the list, as SQLite puts NULL first in ascending order.
constexpr const char* kTransactionsSql =
    "SELECT f.id AS transaction_id, f.trans_date, f.trans_ref, f.direction, f.payer_name, "
    "f.payer_account, f.payee_name, f.payee_account, f.amount_cents, f.currency, f.summary, "
    "f.doc_id, d.doc_title, p.seq_page_num "
    "FROM entities_finance f LEFT JOIN documents d ON d.id = f.doc_id "
    "LEFT JOIN blocks b ON b.id = f.block_id LEFT JOIN pages p ON p.id = b.page_id "
    "WHERE f.case_id = ?1 ORDER BY f.trans_date ASC, f.amount_cents DESC";

}  // namespace

// An absent optional goes through or_null instead of being skipped, so the set of keys is the same
// for each person.
common::OJson to_json(const PersonItem& p) {
  common::OJson j = common::OJson::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["id_card_or_code"] = common::or_null(p.id_card_or_code);
  j["person_role"] = common::or_null(p.person_role);
  j["counterclaim_role"] = common::or_null(p.counterclaim_role);
  j["appellate_role"] = common::or_null(p.appellate_role);
  j["contact_info"] = common::or_null(p.contact_info);
  j["first_seen_doc_id"] = common::or_null(p.first_seen_doc_id);
  j["first_seen_doc_title"] = common::or_null(p.first_seen_doc_title);
  j["is_our_client"] = p.is_our_client;
  j["role_locked"] = p.role_locked;
  return j;
}

common::OJson to_json(const StampItem& s) {
  common::OJson j = common::OJson::object();
  j["stamp_id"] = s.stamp_id;
  j["entity_name"] = s.entity_name;
  j["stamp_type"] = common::or_null(s.stamp_type);
  j["color"] = common::or_null(s.color);
  j["overlapping_text"] = common::or_null(s.overlapping_text);
  j["is_cross_page"] = s.is_cross_page;
  j["doc_id"] = common::or_null(s.doc_id);
  j["doc_title"] = common::or_null(s.doc_title);
  j["seq_page_num"] = common::or_null(s.seq_page_num);
  return j;
}

common::OJson to_json(const TransactionItem& t) {
  common::OJson j = common::OJson::object();
  j["transaction_id"] = t.transaction_id;
  j["trans_date"] = common::or_null(t.trans_date);
  j["trans_ref"] = common::or_null(t.trans_ref);
  j["direction"] = common::or_null(t.direction);
  j["payer_name"] = common::or_null(t.payer_name);
  j["payer_account"] = common::or_null(t.payer_account);
  j["payee_name"] = common::or_null(t.payee_name);
  j["payee_account"] = common::or_null(t.payee_account);
  j["amount_cents"] = t.amount_cents;
  j["currency"] = common::or_null(t.currency);
  j["summary"] = common::or_null(t.summary);
  j["doc_id"] = common::or_null(t.doc_id);
  j["doc_title"] = common::or_null(t.doc_title);
  j["seq_page_num"] = common::or_null(t.seq_page_num);
  return j;
}

common::OJson to_json(const CaseOverview& o) {
  common::OJson j = common::OJson::object();
  j["case_summary"] = to_json(o.case_summary);
  // The arrays are made before their loops, so an empty list comes out as an empty array and its
  // key is not missing.
  j["persons"] = common::OJson::array();
  for (const auto& p : o.persons) j["persons"].push_back(to_json(p));
  j["stamps"] = common::OJson::array();
  for (const auto& s : o.stamps) j["stamps"].push_back(to_json(s));
  j["transactions"] = common::OJson::array();
  for (const auto& t : o.transactions) j["transactions"].push_back(to_json(t));
  j["total_finance_cents"] = o.total_finance_cents;
  j["documents"] = o.documents;
  return j;
}

common::Result<CaseOverview> get_case_overview(const fs::path& db_path,
                                               const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  CaseOverview o;
  auto summary = read_case(*conn, case_id);
  if (!summary) {
    // No such row is no such project, named by its id; any other failure keeps its own words.
    if (common::is_kind(summary.failure(), DbErrorKind::kNoRows)) return case_not_found(case_id);
    return common::with_words("研究课题不存在: ", summary.failure());
  }
  o.case_summary = std::move(summary.value());

  // Each mapping asks for columns by the names in its SQL, so a column renamed there must be
  // renamed here too, or the overview fails at the first row. A project without such rows would
  // not show the mistake.
  auto persons = read_all<PersonItem>(*conn, kPersonsSql, case_id, [](Row& r) {
    PersonItem p;
    p.id = r.text("id");
    p.name = r.text("name");
    p.id_card_or_code = r.opt_text("id_card_or_code");
    p.person_role = r.opt_text("person_role");
    p.counterclaim_role = r.opt_text("counterclaim_role");
    p.appellate_role = r.opt_text("appellate_role");
    p.contact_info = r.opt_text("contact_info");
    p.first_seen_doc_id = r.opt_text("first_seen_doc_id");
    p.first_seen_doc_title = r.opt_text("first_seen_doc_title");
    // Only a stored 1 counts as true; 0 and other numbers give false.
    p.is_our_client = r.opt_integer("is_our_client").value_or(0) == 1;
    p.role_locked = r.opt_integer("role_locked").value_or(0) == 1;
    return p;
  });
  if (!persons) return persons.failure();
  o.persons = std::move(persons.value());

  auto stamps = read_all<StampItem>(*conn, kStampsSql, case_id, [](Row& r) {
    StampItem s;
    s.stamp_id = r.text("stamp_id");
    s.entity_name = r.text("entity_name");
    s.stamp_type = r.opt_text("stamp_type");
    s.color = r.opt_text("color");
    s.overlapping_text = r.opt_text("overlapping_text");
    // Read as required, unlike the flags of a person: a NULL here fails the whole overview.
    s.is_cross_page = r.integer("is_cross_page") == 1;
    s.doc_id = r.opt_text("doc_id");
    s.doc_title = r.opt_text("doc_title");
    s.seq_page_num = r.opt_integer("seq_page_num");
    return s;
  });
  if (!stamps) return stamps.failure();
  o.stamps = std::move(stamps.value());

  auto transactions = read_all<TransactionItem>(*conn, kTransactionsSql, case_id, [](Row& r) {
    TransactionItem t;
    t.transaction_id = r.text("transaction_id");
    t.trans_date = r.opt_text("trans_date");
    t.trans_ref = r.opt_text("trans_ref");
    t.direction = r.opt_text("direction");
    t.payer_name = r.opt_text("payer_name");
    t.payer_account = r.opt_text("payer_account");
    t.payee_name = r.opt_text("payee_name");
    t.payee_account = r.opt_text("payee_account");
    // A NULL amount is a failure and not a zero, so the total below can't silently leave a
    // transaction out.
    t.amount_cents = r.integer("amount_cents");
    t.currency = r.opt_text("currency");
    t.summary = r.opt_text("summary");
    t.doc_id = r.opt_text("doc_id");
    t.doc_title = r.opt_text("doc_title");
    t.seq_page_num = r.opt_integer("seq_page_num");
    return t;
  });
  if (!transactions) return transactions.failure();
  o.transactions = std::move(transactions.value());
  // A plain sum of the amounts as read, whatever their direction or currency: rows of 150000 and
  // 50000 cents add 200000.
  for (const auto& t : o.transactions) o.total_finance_cents += t.amount_cents;

  // Works from the database path and not from `conn`, unlike the reads above.
  auto docs = list_documents(db_path, case_id);
  if (!docs) return docs.failure();
  for (const auto& d : docs.value()) o.documents.push_back(to_json(d));
  return o;
}

}  // namespace db
