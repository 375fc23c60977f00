/*
 * Creates, reads, edits and deletes rows of the cases table, opening a connection for each public
 * operation that takes a database path. Writes first normalise their input through the vocabulary
 * functions, because the stage, party and filing profile depend on the practice area. The
 * project's state is then read back through one shared summary query, so creation, edits, lists
 * and single reads all yield the same record. A separate snapshot and restore pair saves the
 * editable columns and puts them back, with one column list fixing the order for both.
 */
#include "db/cases.h"

#include <array>
#include <cstdio>

#include "common/utf8.h"
#include "common/uuid.h"
#include "db/case_vocab.h"
#include "db/connection.h"
#include "state/field_rules.h"
#include "state/text_util.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// Exact words, neither trimmed nor defaulted: unlike the vocabulary attributes, a blank level is
// refused.
constexpr std::array<std::string_view, 4> kSecurityLevels = {"byok", "saas", "local_only",
                                                             "on_premise"};

bool is_security_level(std::string_view s) {
  for (auto w : kSecurityLevels) {
    if (w == s) return true;
  }
  return false;
}

// The filing profile that a trial stage implies, if any.
std::optional<std::string> stage_filing_profile(std::string_view stage) {
  // Stages not named here imply nothing, and callers rely on the empty result to keep or adjust
  // the profile already stored. Note that "admin_review" gives "administrative", so stage and
  // profile words are not interchangeable.
  if (stage == "arbitration") return std::string("arbitration");
  if (stage == "admin_review") return std::string("administrative");
  if (stage == "labor_arbitration") return std::string("labor_arbitration");
  return std::nullopt;
}

// "case_" and the first 12 hexadecimal digits of a fresh version-4 UUID.
std::string new_case_id() { return common::new_uuid_id("case_", 12); }

// The party role to store and the client side, shared by creation and the stage edit.
struct Party {
  std::string client_side;
  std::string party_role;
};

common::Result<Party> resolve_party(const std::optional<std::string>& party_role_arg,
                                    const std::optional<std::string>& client_side_arg,
                                    const std::string& practice_area) {
  // Stays empty for non-litigation projects whatever role was given; the side then comes out as
  // "na" too.
  std::string role;
  if (practice_area != "non_litigation" && party_role_arg) {
    role = state::trim_ws(*party_role_arg);
    // The role table maps "na" straight to side "na". Clearing it lets the given client side
    // decide instead: role "na" with side "plaintiff" ends as "plaintiff" for both.
    if (role == "na") role.clear();
  }
  auto side = derive_client_side_from_party_role(role, client_side_arg, practice_area);
  if (!side) return side.failure();
  Party p{*side, role};
  // A known side without a finer role is stored as the role as well; with side "na" the role stays
  // empty. A role that the table does not know is kept as written, with its side taken from the
  // client side argument.
  if (p.party_role.empty() && *side != "na") p.party_role = *side;
  return p;
}

// The area, stage, stage source and party of a project, normalised together: the stage and the
// party depend on the area.
struct StageFields {
  // Already normalised, so the members below may depend on it.
  std::string area;
  std::string stage;
  std::string stage_source;
  Party party;
};

common::Result<StageFields> stage_fields(const std::optional<std::string>& practice_area,
                                         const TrialStageFields& given) {
  // The binding follows the member order of TrialStageFields. The names are matched by position,
  // so reordering that struct would silently swap values of the same type here.
  const auto& [trial_stage, trial_stage_source, client_party_role, client_side] = given;
  auto area = normalize_practice_area(practice_area);
  if (!area) return area.failure();
  // The normalised area is passed on, not the raw argument: " non_litigation " has to be
  // recognised as the area that forces the stage and empties the party.
  auto stage = normalize_trial_stage(trial_stage, *area);
  if (!stage) return stage.failure();
  auto party = resolve_party(client_party_role, client_side, *area);
  if (!party) return party.failure();
  // The stage source has no failure branch, since any word other than "manual" becomes "auto".
  return StageFields{*area, *stage, normalize_trial_stage_source(trial_stage_source), *party};
}

// Column positions of the case summary query, found by name once per statement.
struct CaseColumns {
  // Members are initialised in declaration order, so the list here and the constructor's
  // initialisers should stay in step.
  int id, name, case_number, practice_area, discipline, research_question, citation_style,
      trial_stage, trial_stage_source, client_side, client_party_role, filing_profile, source_dir,
      filing_dir, local_mirror_dir, mirror_synced_at, group_name, security_level, mcp_enabled,
      mcp_redact, redaction_enabled_count, created_at, doc_count, page_count, block_count,
      pending_count, low_confidence_pending_count, stamp_count, finance_count, person_count,
      event_count, anomaly_count;

  // The names must match the columns and aliases of case_summary_query(). A negative index is not
  // reported here but by CaseRowReader, when the field is read.
  explicit CaseColumns(const Statement& s)
      : id(s.column_index("id")),
        name(s.column_index("name")),
        case_number(s.column_index("case_number")),
        practice_area(s.column_index("practice_area")),
        discipline(s.column_index("discipline")),
        research_question(s.column_index("research_question")),
        citation_style(s.column_index("citation_style")),
        trial_stage(s.column_index("trial_stage")),
        trial_stage_source(s.column_index("trial_stage_source")),
        client_side(s.column_index("client_side")),
        client_party_role(s.column_index("client_party_role")),
        filing_profile(s.column_index("filing_profile")),
        source_dir(s.column_index("source_dir")),
        filing_dir(s.column_index("filing_dir")),
        local_mirror_dir(s.column_index("local_mirror_dir")),
        mirror_synced_at(s.column_index("mirror_synced_at")),
        group_name(s.column_index("group_name")),
        security_level(s.column_index("security_level")),
        mcp_enabled(s.column_index("mcp_enabled")),
        mcp_redact(s.column_index("mcp_redact")),
        redaction_enabled_count(s.column_index("redaction_enabled_count")),
        created_at(s.column_index("created_at")),
        doc_count(s.column_index("doc_count")),
        page_count(s.column_index("page_count")),
        block_count(s.column_index("block_count")),
        pending_count(s.column_index("pending_count")),
        low_confidence_pending_count(s.column_index("low_confidence_pending_count")),
        stamp_count(s.column_index("stamp_count")),
        finance_count(s.column_index("finance_count")),
        person_count(s.column_index("person_count")),
        event_count(s.column_index("event_count")),
        anomaly_count(s.column_index("anomaly_count")) {}
};

// Reads one row's fields and keeps the first problem met. Later reads still run and give empty
// values or zeros, so the caller can fill a whole record and check `error` once at the end. It
// holds a reference to the statement and must not outlive it.
struct CaseRowReader {
  const Statement& s;
  std::optional<std::string> error;

  bool present(int col, std::string_view name) {
    if (col >= 0) return true;
    // Kept only if nothing failed before, so the message names the first bad column and not a
    // later one.
    if (!error) error = "Invalid column name: " + std::string(name);
    return false;
  }
  // For columns that must hold a value: NULL is an error here, while opt_text() passes it on as an
  // absent value.
  std::string text(int col, std::string_view name) {
    if (!present(col, name)) return {};
    if (s.column_is_null(col)) {
      if (!error) {
        error = "Invalid column type Null at index: " + std::to_string(col) +
                ", name: " + std::string(name);
      }
      return {};
    }
    return s.column_text(col);
  }
  std::optional<std::string> opt_text(int col, std::string_view name) {
    if (!present(col, name)) return std::nullopt;
    return s.column_opt_text(col);
  }
  // NULL is an error here too, so a missing count or flag is never mistaken for a real zero.
  std::int64_t integer(int col, std::string_view name) {
    if (!present(col, name)) return 0;
    if (s.column_is_null(col)) {
      if (!error) {
        error = "Invalid column type Null at index: " + std::to_string(col) +
                ", name: " + std::string(name);
      }
      return 0;
    }
    return s.column_int64(col);
  }
};

// Converts the statement's current row without stepping it. The column positions must come from
// the same statement.
common::Result<CaseSummary> map_row(const Statement& s, const CaseColumns& k) {
  CaseRowReader r{.s = s, .error = std::nullopt};
  CaseSummary c;
  c.id = r.text(k.id, "id");
  c.name = r.text(k.name, "name");
  c.case_number = r.opt_text(k.case_number, "case_number");
  c.practice_area = r.text(k.practice_area, "practice_area");
  c.discipline = r.text(k.discipline, "discipline");
  c.research_question = r.text(k.research_question, "research_question");
  c.citation_style = r.text(k.citation_style, "citation_style");
  c.trial_stage = r.text(k.trial_stage, "trial_stage");
  c.trial_stage_source = r.text(k.trial_stage_source, "trial_stage_source");
  c.client_side = r.text(k.client_side, "client_side");
  c.client_party_role = r.text(k.client_party_role, "client_party_role");
  c.filing_profile = r.opt_text(k.filing_profile, "filing_profile");
  c.source_dir = r.opt_text(k.source_dir, "source_dir");
  c.filing_dir = r.opt_text(k.filing_dir, "filing_dir");
  c.local_mirror_dir = r.opt_text(k.local_mirror_dir, "local_mirror_dir");
  c.mirror_synced_at = r.opt_text(k.mirror_synced_at, "mirror_synced_at");
  c.group_name = r.text(k.group_name, "group_name");
  c.security_level = r.text(k.security_level, "security_level");
  // Only 1 counts as on; any other stored number reads as off.
  c.mcp_enabled = r.integer(k.mcp_enabled, "mcp_enabled") == 1;
  c.mcp_redact = r.integer(k.mcp_redact, "mcp_redact") == 1;
  c.redaction_enabled_count = r.integer(k.redaction_enabled_count, "redaction_enabled_count");
  c.created_at = r.opt_text(k.created_at, "created_at");
  c.doc_count = r.integer(k.doc_count, "doc_count");
  c.page_count = r.integer(k.page_count, "page_count");
  c.block_count = r.integer(k.block_count, "block_count");
  c.pending_count = r.integer(k.pending_count, "pending_count");
  c.low_confidence_pending_count =
      r.integer(k.low_confidence_pending_count, "low_confidence_pending_count");
  c.stamp_count = r.integer(k.stamp_count, "stamp_count");
  c.finance_count = r.integer(k.finance_count, "finance_count");
  c.person_count = r.integer(k.person_count, "person_count");
  c.event_count = r.integer(k.event_count, "event_count");
  c.anomaly_count = r.integer(k.anomaly_count, "anomaly_count");
  // Has to come after the last read, as the record may be filled with stand-by empty values until
  // this check discards it.
  if (r.error) return common::Error{*r.error};
  return c;
}

// The columns that a create or edit command's steps write (main fields, academic metadata,
// group, source folder and the filing folder that binding may derive).
constexpr const char* kSnapshotColumns[] = {"name",
                                            "case_number",
                                            "case_number_source",
                                            "security_level",
                                            "mcp_enabled",
                                            "practice_area",
                                            "practice_area_source",
                                            "trial_stage",
                                            "trial_stage_source",
                                            "client_side",
                                            "client_party_role",
                                            "filing_profile",
                                            "discipline",
                                            "research_question",
                                            "citation_style",
                                            "group_name",
                                            "source_dir",
                                            "filing_dir",
                                            "updated_at"};

}  // namespace

// The insertion order here is the key order of the answer, assuming nothing sorts it later. Absent
// optional fields go through or_null, so their keys are still written.
common::OJson to_json(const CaseSummary& c) {
  common::OJson j = common::OJson::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["case_number"] = common::or_null(c.case_number);
  j["practice_area"] = c.practice_area;
  j["discipline"] = c.discipline;
  j["research_question"] = c.research_question;
  j["citation_style"] = c.citation_style;
  j["trial_stage"] = c.trial_stage;
  j["trial_stage_source"] = c.trial_stage_source;
  j["client_side"] = c.client_side;
  j["client_party_role"] = c.client_party_role;
  j["filing_profile"] = common::or_null(c.filing_profile);
  j["source_dir"] = common::or_null(c.source_dir);
  j["filing_dir"] = common::or_null(c.filing_dir);
  j["local_mirror_dir"] = common::or_null(c.local_mirror_dir);
  j["mirror_synced_at"] = common::or_null(c.mirror_synced_at);
  j["group_name"] = c.group_name;
  j["security_level"] = c.security_level;
  j["mcp_enabled"] = c.mcp_enabled;
  j["mcp_redact"] = c.mcp_redact;
  j["redaction_enabled_count"] = c.redaction_enabled_count;
  j["created_at"] = common::or_null(c.created_at);
  j["doc_count"] = c.doc_count;
  j["page_count"] = c.page_count;
  j["block_count"] = c.block_count;
  j["pending_count"] = c.pending_count;
  j["low_confidence_pending_count"] = c.low_confidence_pending_count;
  j["stamp_count"] = c.stamp_count;
  j["finance_count"] = c.finance_count;
  j["person_count"] = c.person_count;
  j["event_count"] = c.event_count;
  j["anomaly_count"] = c.anomaly_count;
  return j;
}

std::string_view error_kind_name(CaseError kind) {
  switch (kind) {
    case CaseError::kUnknownLevel:
      return "cases.unknown_level";
    case CaseError::kBlankName:
      return "cases.blank_name";
    case CaseError::kNameTooLong:
      return "cases.name_too_long";
    case CaseError::kNameControl:
      return "cases.name_control";
    case CaseError::kNotFound:
      return "cases.not_found";
  }
  return "";
}

// Each text draws on particular fields: "level" for an unknown level, "limit" for a long name,
// "id" for a missing project. The blank and control-character refusals need none.
common::Error case_error(CaseError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case CaseError::kUnknownLevel:
      text = "不支持的保密级别: " + common::error_field(fields, "level");
      break;
    case CaseError::kBlankName:
      text = "研究课题名称不能为空";
      break;
    case CaseError::kNameTooLong:
      text = "研究课题名称过长（最多 " + common::error_field(fields, "limit") + " 个字符）";
      break;
    case CaseError::kNameControl:
      text = "研究课题名称不能包含控制字符或文字方向控制字符";
      break;
    case CaseError::kNotFound:
      text = case_not_found_text(common::error_field(fields, "id"));
      break;
  }
  // `fields` is moved only now, after the switch has read from it.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

// Kept separate from the error so that the same wording can be used where only text is needed.
std::string case_not_found_text(std::string_view case_id) {
  return "研究课题不存在: " + std::string(case_id);
}

common::Error case_not_found(std::string_view case_id) {
  return case_error(CaseError::kNotFound, {{"id", std::string(case_id)}});
}

// The text ends at "FROM cases c", so callers append their own WHERE or ORDER BY with a leading
// space and the alias c. Columns wrapped in COALESCE read NULL as a default; the others either map
// to optional fields or make the row fail. In the person count, a NULL role is first turned into
// 'other', because NULL != 'excluded' is not true in SQL and would drop that person. The string is
// built once, on first use.
const std::string& case_summary_query() {
  // One SELECT over cases; every count is an indexed range count on its table's case_id.
  static const std::string q =
      "SELECT c.id, c.name, c.case_number, "
      "COALESCE(c.practice_area, 'general') AS practice_area, "
      "COALESCE(c.discipline, 'general') AS discipline, "
      "COALESCE(c.research_question, '') AS research_question, "
      "COALESCE(c.citation_style, 'gbt7714') AS citation_style, "
      "COALESCE(c.trial_stage, 'first_instance') AS trial_stage, "
      "COALESCE(c.trial_stage_source, 'auto') AS trial_stage_source, "
      "COALESCE(c.client_side, 'na') AS client_side, "
      "COALESCE(c.client_party_role, '') AS client_party_role, "
      "c.filing_profile, c.source_dir, c.filing_dir, c.local_mirror_dir, c.mirror_synced_at, "
      "COALESCE(c.group_name, '') AS group_name, "
      "c.security_level, c.mcp_enabled, c.mcp_redact, "
      "(SELECT COUNT(*) FROM case_redaction_entries r WHERE r.case_id = c.id AND r.enabled = 1) "
      "AS redaction_enabled_count, "
      "c.created_at, "
      "(SELECT COUNT(*) FROM documents d WHERE d.case_id = c.id) AS doc_count, "
      "(SELECT COUNT(*) FROM pages p WHERE p.case_id = c.id) AS page_count, "
      "(SELECT COUNT(*) FROM blocks b WHERE b.case_id = c.id) AS block_count, "
      "(SELECT COUNT(*) FROM pending_verifications pv WHERE pv.case_id = c.id "
      "AND pv.status = 'pending') AS pending_count, "
      "(SELECT COUNT(*) FROM pending_verifications pv WHERE pv.case_id = c.id "
      "AND pv.status = 'pending' AND pv.item_category = 'low_confidence') "
      "AS low_confidence_pending_count, "
      "(SELECT COUNT(*) FROM entities_stamps s WHERE s.case_id = c.id) AS stamp_count, "
      "(SELECT COUNT(*) FROM entities_finance f WHERE f.case_id = c.id) AS finance_count, "
      "(SELECT COUNT(*) FROM entities_persons ep WHERE ep.case_id = c.id "
      "AND COALESCE(ep.person_role, 'other') != 'excluded') AS person_count, "
      "(SELECT COUNT(*) FROM entities_events e WHERE e.case_id = c.id) AS event_count, "
      "(SELECT COUNT(*) FROM case_anomalies a WHERE a.case_id = c.id AND a.status = 'open') "
      "AS anomaly_count "
      "FROM cases c";
  return q;
}

// Looks up every column position for this one row; a loop should build CaseColumns once and call
// map_row(), as list_cases does.
common::Result<CaseSummary> row_to_case_summary(const Statement& row) {
  return map_row(row, CaseColumns(row));
}

// Reads on the caller's connection, which lets a write return the stored row without opening a
// second one. A missing row comes back as step_row()'s failure, not as the not-found refusal that
// get_case gives.
common::Result<CaseSummary> read_case(Connection& conn, const std::string& case_id) {
  auto st = conn.prepare(case_summary_query() + " WHERE c.id = ?1");
  if (!st) return st.failure();
  st->bind(1, case_id);
  auto row = st->step_row();
  if (!row) return row.failure();
  return row_to_case_summary(*st);
}

common::Result<std::vector<CaseSummary>> list_cases(const fs::path& db_path) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  // The id settles ties, so projects with the same creation time keep a fixed order between calls.
  auto st = conn->prepare(case_summary_query() + " ORDER BY c.created_at DESC, c.id ASC");
  if (!st) return st.failure();
  // Looked up before the loop because the positions are the same for each row of the statement.
  CaseColumns cols(*st);
  std::vector<CaseSummary> out;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    auto c = map_row(*st, cols);
    // One unreadable row fails the whole list; no partial list is returned.
    if (!c) return c.failure();
    out.push_back(std::move(c.value()));
  }
  return out;
}

common::Result<CaseSummary> get_case(const fs::path& db_path, const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto st = conn->prepare(case_summary_query() + " WHERE c.id = ?1");
  if (!st) return st.failure();
  st->bind(1, case_id);
  auto more = st->step();
  if (!more) return more.failure();
  // A step that succeeds without a row means the id is unknown, which is kept apart from a
  // database failure above.
  if (!*more) return case_not_found(case_id);
  return row_to_case_summary(*st);
}

// An unknown id is a successful false; a failure means that the question could not be answered.
common::Result<bool> case_exists(const fs::path& db_path, const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto st = conn->prepare("SELECT 1 FROM cases WHERE id = ?1");
  if (!st) return st.failure();
  st->bind(1, case_id);
  auto more = st->step();
  if (!more) return more.failure();
  return *more;
}

// Turns the false of case_exists into the not-found refusal, so callers have one result to check.
common::Status require_case(const fs::path& db_path, const std::string& case_id) {
  auto found = case_exists(db_path, case_id);
  if (!found) return found.failure();
  if (!*found) return case_not_found(case_id);
  return common::ok_status();
}

common::Status delete_case(const fs::path& db_path, const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto n = conn->execute("DELETE FROM cases WHERE id = ?1", case_id);
  if (!n) return common::with_words("删除研究课题失败: ", n.failure());
  // The statement itself succeeds for an unknown id, so the number of changed rows is what reveals
  // it.
  if (*n == 0) return case_not_found(case_id);
  return common::ok_status();
}

namespace {
// Shared by both switches. The SQL must take the flag as ?1 and the project id as ?2, the order in
// which they are bound here.
common::Result<bool> toggle(const fs::path& db_path, const char* sql, const std::string& case_id,
                            bool enabled) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  auto n = conn->execute(sql, enabled, case_id);
  if (!n) return n.failure();
  if (*n == 0) return case_not_found(case_id);
  // Echoes the value just written; the row is not read back.
  return enabled;
}
}  // namespace

// Answers true for any other word, even an unknown one, so the level has to be validated first, as
// creation and editing do.
bool level_admits_mcp(std::string_view security_level) { return security_level != "local_only"; }

common::Result<bool> toggle_case_mcp(const fs::path& db_path, const std::string& case_id,
                                     bool enabled) {
  return toggle(db_path,
                "UPDATE cases SET mcp_enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                case_id, enabled);
}

common::Result<bool> toggle_case_mcp_redact(const fs::path& db_path, const std::string& case_id,
                                            bool enabled) {
  return toggle(db_path,
                "UPDATE cases SET mcp_redact = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                case_id, enabled);
}

// An unopened database, a failed query, an unknown project and a NULL level all give an empty
// result, so a caller cannot tell them apart and should not read it as a particular level.
std::optional<std::string> get_case_security_level_opt(const fs::path& db_path,
                                                       const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return std::nullopt;
  auto st = conn->prepare("SELECT security_level FROM cases WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, case_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_opt_text(0);
}

// True when the stored rules version is below 8 and the project has at least one document. Version
// 7 with 3 documents gives true; version 8, or version 7 with none, gives false. An unopened
// database gives false.
bool case_needs_party_rules_upgrade(const fs::path& db_path, const std::string& case_id) {
  constexpr std::int64_t kPartyRulesVersion = 8;
  auto conn = open_conn(db_path);
  if (!conn) return false;
  {
    auto st = conn->prepare("SELECT COALESCE(party_rules_version, 0) FROM cases WHERE id = ?1");
    // A failure here is not final: without a readable version the decision falls to the document
    // count below.
    if (st) {
      st->bind(1, case_id);
      auto row = st->step();
      if (row && *row && !st->column_is_null(0) && st->column_int64(0) >= kPartyRulesVersion) {
        return false;
      }
    }
  }
  // A project without documents needs no upgrade, however old its version.
  auto st = conn->prepare("SELECT COUNT(*) FROM documents WHERE case_id = ?1");
  if (!st) return false;
  st->bind(1, case_id);
  auto row = st->step();
  return row && *row && st->column_int64(0) > 0;
}

namespace {

// An empty result means the level is accepted; the same convention holds for the name check below.
std::optional<common::Error> case_level_refusal(const std::string& security_level) {
  if (is_security_level(security_level)) return std::nullopt;
  return case_error(CaseError::kUnknownLevel, {{"level", security_level}});
}

// A project name as it will be stored (trimmed): blank, too long, or holding control or
// text-direction characters is refused.
std::optional<common::Error> case_name_refusal(const std::string& clean_name) {
  // Expects a name that is already trimmed, so a name of spaces only arrives here empty.
  if (clean_name.empty()) return case_error(CaseError::kBlankName);
  // Counts through the UTF-8 helper, not by bytes: a Chinese character takes three bytes there, so
  // size() would refuse names well within the limit.
  if (common::utf8::length(clean_name) > kMaxCaseNameChars)
    return case_error(CaseError::kNameTooLong, {{"limit", std::to_string(kMaxCaseNameChars)}});
  if (common::utf8::has_control_or_bidi(clean_name)) return case_error(CaseError::kNameControl);
  return std::nullopt;
}

}  // namespace

// Input is checked before the database is opened, so a refused value leaves no trace. The level is
// checked first, then area, stage and party, then the name; with several bad values the first in
// this order is reported.
common::Result<CaseSummary> create_case_with_stage(const fs::path& db_path,
                                                   const CaseFields& given) {
  const auto& [name, case_number, security_level, practice_area, client_side, filing_profile,
               trial_stage, trial_stage_source, client_party_role] = given;
  if (auto refused = case_level_refusal(security_level)) return std::move(*refused);
  auto fields = stage_fields(practice_area, {.trial_stage = trial_stage,
                                             .trial_stage_source = trial_stage_source,
                                             .client_party_role = client_party_role,
                                             .client_side = client_side});
  if (!fields) return fields.failure();
  const auto& [area, stage, stage_source, party] = *fields;
  std::optional<std::string> profile = state::trimmed_or_none(filing_profile);
  // An explicit profile wins. Without one, stage "labor_arbitration" supplies the profile of that
  // name, while "first_instance" leaves it NULL.
  if (!profile) profile = stage_filing_profile(stage);
  std::string clean_name = state::trim_ws(name);
  if (auto refused = case_name_refusal(clean_name)) return std::move(*refused);

  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  std::string id = new_case_id();
  std::optional<std::string> number = state::trimmed_or_none(case_number);
  // Records whether the number was typed in, which later edits use to decide what to keep. A blank
  // number is stored as NULL with source "auto".
  std::string number_source = number ? "manual" : "auto";
  // "general" is also the default for a blank area, so it counts as "auto" even when given
  // explicitly; "civil" counts as "manual".
  std::string area_source = area == "general" ? "auto" : "manual";
  // A "local_only" project starts with the switch off, and the other levels start with it on.
  std::int64_t mcp = level_admits_mcp(security_level) ? 1 : 0;
  auto n = conn->execute(
      "INSERT INTO cases (id, name, case_number, case_number_source, practice_area, "
      "practice_area_source, trial_stage, trial_stage_source, client_side, client_party_role, "
      "filing_profile, security_level, mcp_enabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13)",
      id, clean_name, number, number_source, area, area_source, stage, stage_source,
      party.client_side, party.party_role, profile, security_level, mcp);
  if (!n) return common::with_words("创建研究课题失败: ", n.failure());
  // Read back so that the answer includes columns the INSERT did not set, such as database
  // defaults and the counts.
  return read_case(*conn, id);
}

// Name, number and level are always written, while an absent area, stage, stage source, party or
// profile keeps what is stored unless another field forces it. Absent and blank differ here: a
// blank stage is a given value and becomes "first_instance", an absent one is generally left
// alone.
common::Result<CaseSummary> update_case_with_stage(const fs::path& db_path,
                                                   const std::string& case_id,
                                                   const CaseFields& given) {
  const auto& [name, case_number, security_level, practice_area, client_side, filing_profile,
               trial_stage, trial_stage_source, client_party_role] = given;
  if (auto refused = case_level_refusal(security_level)) return std::move(*refused);
  std::string clean_name = state::trim_ws(name);
  if (auto refused = case_name_refusal(clean_name)) return std::move(*refused);
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();

  std::string stored_area, stored_area_source, stored_number_source;
  std::optional<std::string> stored_number;
  {
    // The stored values are needed to tell an unchanged field from a new one. They are copied out
    // so that this statement is gone before the UPDATE runs on the same connection.
    auto st = conn->prepare(
        "SELECT COALESCE(practice_area, 'general'), COALESCE(practice_area_source, 'auto'), "
        "case_number, COALESCE(case_number_source, 'auto') FROM cases WHERE id = ?1");
    if (!st) return st.failure();
    st->bind(1, case_id);
    if (!st->step_row()) return case_not_found(case_id);
    stored_area = st->column_text(0);
    stored_area_source = st->column_text(1);
    stored_number = st->column_opt_text(2);
    stored_number_source = st->column_text(3);
  }

  // The stored area is normalised as well, since the stage and party rules below compare against
  // the exact words.
  auto area = normalize_practice_area(practice_area ? practice_area
                                                    : std::optional<std::string>(stored_area));
  if (!area) return area.failure();
  std::string area_source;
  if (*area == "general") {
    area_source = "auto";
  } else if (!practice_area || *area == stored_area) {
    // Sending back the same area is not a manual choice: stored "civil" with source "auto" stays
    // "auto", but a change to "criminal" becomes "manual".
    area_source = stored_area_source;
  } else {
    area_source = "manual";
  }

  std::optional<std::string> number = state::trimmed_or_none(case_number);
  std::string number_source;
  if (!number) {
    // A blank number clears the column, because ?2 is written without COALESCE, and the source
    // returns to "auto".
    number_source = "auto";
  } else if (stored_number && state::trim_ws(*stored_number) == *number) {
    // Compared after trimming both, so resubmitting " A-1 " for a stored "A-1" keeps its source;
    // only a different number becomes "manual".
    number_source = stored_number_source;
  } else {
    number_source = "manual";
  }

  // Left empty when nothing decides the stage; it is then bound as NULL and COALESCE keeps the
  // stored one.
  std::optional<std::string> stage;
  if (trial_stage) {
    auto s = normalize_trial_stage(trial_stage, *area);
    if (!s) return s.failure();
    stage = *s;
  } else if (*area == "non_litigation") {
    // A project in this area has its stage set even when the edit names none, so that area and
    // stage agree.
    stage = "non_litigation";
  }
  std::optional<std::string> stage_source;
  if (trial_stage_source) stage_source = normalize_trial_stage_source(trial_stage_source);

  std::optional<std::string> side, role;
  if (*area == "non_litigation") {
    // Set whatever the edit says. The empty role is a real value, not NULL, so COALESCE writes it
    // and clears the stored role.
    side = "na";
    role = "";
  } else if (client_party_role) {
    std::string r = state::trim_ws(*client_party_role);
    // As in resolve_party, "na" is cleared so that the client side is consulted. Here the empty
    // role is stored as it is and is not filled in from the side.
    if (r == "na") r.clear();
    auto s = derive_client_side_from_party_role(r, client_side, *area);
    if (!s) return s.failure();
    side = *s;
    role = r;
  } else if (client_side) {
    auto s = normalize_client_side(client_side);
    if (!s) return s.failure();
    // Only the side changes in this branch; the role stays unset, so the stored one is kept.
    side = *s;
  }

  std::optional<std::string> profile = state::trimmed_or_none(filing_profile);
  // Uses the stage this edit sets, not the stored one. If neither the edit nor the stage gives a
  // profile, the stored profile stays.
  if (!profile && stage) profile = stage_filing_profile(*stage);

  std::string sql =
      "UPDATE cases SET name = ?1, case_number = ?2, case_number_source = ?3, "
      "security_level = ?4, practice_area = ?5, practice_area_source = ?6, "
      "trial_stage = COALESCE(?7, trial_stage), "
      "trial_stage_source = COALESCE(?8, trial_stage_source), "
      "client_side = COALESCE(?9, client_side), "
      "client_party_role = COALESCE(?10, client_party_role), "
      "filing_profile = COALESCE(?11, filing_profile)";
  // Added as a literal, so the placeholder numbers do not shift and the project id remains ?12.
  // For other levels the flag is untouched: moving away from "local_only" does not switch it back
  // on.
  if (!level_admits_mcp(security_level)) sql += ", mcp_enabled = 0";
  sql += ", updated_at = CURRENT_TIMESTAMP WHERE id = ?12";
  auto n = conn->execute(sql, clean_name, number, number_source, security_level, *area, area_source,
                         stage, stage_source, side, role, profile, case_id);
  if (!n) return common::with_words("更新研究课题失败: ", n.failure());
  // Covers a project that disappears between the read above and this write.
  if (*n == 0) return case_not_found(case_id);
  return read_case(*conn, case_id);
}

// Replaces stage, source, side and role together, with no COALESCE: an absent stage becomes
// "first_instance" and an absent source "auto". The practice area is only read, since it governs
// what the others may be.
common::Result<CaseSummary> update_case_trial_stage(const fs::path& db_path,
                                                    const std::string& case_id,
                                                    const TrialStageFields& given) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  std::string stored_area;
  {
    auto st = conn->prepare("SELECT COALESCE(practice_area, 'general') FROM cases WHERE id = ?1");
    if (!st) return st.failure();
    st->bind(1, case_id);
    if (!st->step_row()) return case_not_found(case_id);
    stored_area = st->column_text(0);
  }
  // Goes through the same rules as creation, so a side without a role is stored as the role too.
  auto fields = stage_fields(stored_area, given);
  if (!fields) return fields.failure();
  const auto& [area, stage, stage_source, party] = *fields;
  std::optional<std::string> profile = stage_filing_profile(stage);

  // A profile implied by the new stage wins. Otherwise a leftover arbitration profile falls back
  // to 'civil': moving from "arbitration" to "second_instance" gives 'civil'. Other profiles stay,
  // so 'administrative' survives a move from "admin_review" to "first_instance".
  auto n = conn->execute(
      "UPDATE cases SET trial_stage = ?1, trial_stage_source = ?2, client_side = ?3, "
      "client_party_role = ?4, filing_profile = CASE WHEN ?5 IS NOT NULL THEN ?5 "
      "WHEN filing_profile IN ('labor_arbitration', 'arbitration') "
      "AND ?1 NOT IN ('labor_arbitration', 'arbitration') THEN 'civil' "
      "ELSE filing_profile END, updated_at = CURRENT_TIMESTAMP WHERE id = ?6",
      stage, stage_source, party.client_side, party.party_role, profile, case_id);
  if (!n) return common::with_words("更新课题研究阶段失败: ", n.failure());
  return read_case(*conn, case_id);
}

// Saves the values in the order of kSnapshotColumns, without their names, so a snapshot can only
// be restored against the same list in the same order.
common::Result<CaseFieldsSnapshot> snapshot_case_fields(const fs::path& db_path,
                                                        const std::string& case_id) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  std::string sql = "SELECT ";
  bool first = true;
  for (const char* col : kSnapshotColumns) {
    if (!first) sql += ", ";
    // Column names cannot be bound as parameters, so they are joined into the text; they come from
    // the fixed list alone.
    sql += col;
    first = false;
  }
  sql += " FROM cases WHERE id = ?1";
  auto st = conn->prepare(sql);
  if (!st) return st.failure();
  st->bind(1, case_id);
  auto row = st->step_row();
  if (!row) return row.failure();
  CaseFieldsSnapshot snap{case_id, {}};
  // NULL is kept as an absent value, distinct from an empty string, so that restoring brings back
  // the same state.
  for (int i = 0; i < st->column_count(); ++i) snap.values.push_back(st->column_opt_text(i));
  return snap;
}

// Writes all saved columns in one UPDATE, so they change together or not at all. The old
// updated_at is among them and returns too, in place of a new time.
common::Status restore_case_fields(const fs::path& db_path, const CaseFieldsSnapshot& snapshot) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  std::string sql = "UPDATE cases SET ";
  int i = 0;
  for (const char* col : kSnapshotColumns) {
    if (i) sql += ", ";
    // The counter both numbers the placeholders and tells the first column from the rest. With the
    // 19 listed columns, the values take ?1 to ?19 and the project id ?20.
    sql += std::string(col) + " = ?" + std::to_string(++i);
  }
  sql += " WHERE id = ?" + std::to_string(i + 1);
  auto st = conn->prepare(sql);
  if (!st) return st.failure();
  int k = 0;
  // Expects one value for each listed column; a snapshot of another length would put the project
  // id at the wrong placeholder.
  for (const auto& v : snapshot.values) st->bind(++k, v);
  st->bind(k + 1, snapshot.case_id);
  auto done = st->run();
  if (!done) return done.failure();
  return common::ok_status();
}

}  // namespace db
