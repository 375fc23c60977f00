/*
 * Mends rows in four tables with SQL and small text and folder heuristics, leaving a row alone
 * when the evidence is unclear. The provenance repair works purely in SQL, testing for affected
 * rows before it writes. The stamp repair loads candidate blocks, judges their text clause by
 * clause and closes the harmless items. The filing-folder repair reads project marker files on
 * disk and scores sub-folders; the bulk and single-case entry points both end in
 * heal_case_filing_dir_row. Queries are read to the end and released before updates start, and
 * statement failures are swallowed, leaving the row for a later run.
 */
#include "db/repairs.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "files/file_ops.h"
#include "state/text_util.h"

namespace db {

namespace fs = std::filesystem;

namespace {

// --- repair 2: document provenance ---------------------------------------------------

constexpr std::string_view kSignatureLineRows =
    "COALESCE(bundle_parent, '') = '' "
    "AND COALESCE(doc_type, '') NOT IN ('evidence_list', 'pleading') "
    "AND COALESCE(party_reason, '') LIKE '落款命中%'";

// Blanking evidence_no takes a row out of this condition, so a second run finds nothing to do.
constexpr std::string_view kListNumberRows =
    "COALESCE(doc_type, '') IN ('evidence_list', 'pleading', 'court_notice') "
    "AND COALESCE(evidence_no, '') != ''";

// The pieces of split source files that take the party of the source's first evidence list
// naming one (see heal_bundle_provenance_and_tail_misattribution).
constexpr std::string_view kInheritedPartyCte = R"SQL(
WITH first_list AS (
  SELECT raw_file_id, submitting_party FROM (
    SELECT raw_file_id, submitting_party,
           ROW_NUMBER() OVER (PARTITION BY raw_file_id ORDER BY COALESCE(page_start, 0), rowid) AS rn
    FROM documents
    WHERE doc_type = 'evidence_list' AND COALESCE(raw_file_id, '') != '')
  WHERE rn = 1),
first_party_list AS (
  SELECT raw_file_id, submitting_party FROM (
    SELECT raw_file_id, submitting_party,
           ROW_NUMBER() OVER (PARTITION BY raw_file_id ORDER BY COALESCE(page_start, 0), rowid) AS rn
    FROM documents
    WHERE doc_type = 'evidence_list' AND COALESCE(raw_file_id, '') != ''
      AND COALESCE(submitting_party, '') IN ('plaintiff', 'defendant', 'third_party'))
  WHERE rn = 1),
qualifying AS (
  SELECT d.id AS id, fpl.submitting_party AS party
  FROM documents d
  JOIN first_party_list fpl ON fpl.raw_file_id = d.raw_file_id
  JOIN first_list fl ON fl.raw_file_id = d.raw_file_id
  WHERE COALESCE(d.raw_file_id, '') != ''
    AND COALESCE(d.doc_type, '') NOT IN ('evidence_list', 'pleading', 'court_notice')
    AND NOT EXISTS (
      SELECT 1 FROM documents x
      WHERE x.raw_file_id = d.raw_file_id
        AND x.doc_type IN ('evidence_list', 'pleading')
        AND x.submitting_party IN ('plaintiff', 'defendant', 'third_party')
        AND x.submitting_party != fl.submitting_party))
)SQL";

// Both the value written and the mark tested for, so changing this text makes every qualifying
// piece be rewritten once. It does not start with "落款命中", so the signature-line step leaves
// inherited parties alone.
constexpr std::string_view kInheritedReason = "继承母包《证据目录》归属";

// Expects a query whose first column is a number. A failed prepare or step reads as "no", which
// makes the caller skip its update.
bool exists_query(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_int64(0) != 0;
}

// The test spares a healthy database the write lock, which SQLite takes for an UPDATE even when no
// row matches.
void update_when_needed(Connection& conn, const std::string& test, const std::string& update) {
  if (!exists_query(conn, test)) return;
  (void)conn.exec(update);
}

// --- repair 3: stamp verifications ----------------------------------------------------

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

// Clauses end at a line feed, ";", "；" or "。"; each is trimmed and empty ones are dropped.
std::vector<std::string> split_clauses(std::string_view text) {
  // The full-width marks are matched as UTF-8 bytes. A byte-by-byte scan cannot hit one inside
  // another character, because UTF-8 lead bytes and continuation bytes never overlap.
  static constexpr std::string_view kSeparators[] = {"\n", ";", "\xEF\xBC\x9B" /* ； */,
                                                     "\xE3\x80\x82" /* 。 */};
  std::vector<std::string> clauses;
  std::size_t start = 0;
  std::size_t i = 0;
  // Takes the text from start up to a separator or the end. Two separators in a row yield an empty
  // clause, which is dropped.
  auto flush = [&](std::size_t end) {
    std::string c = state::trim_ws(text.substr(start, end - start));
    if (!c.empty()) clauses.push_back(std::move(c));
  };
  while (i < text.size()) {
    std::size_t sep_len = 0;
    for (std::string_view sep : kSeparators) {
      if (text.substr(i, sep.size()) == sep) {
        sep_len = sep.size();
        break;
      }
    }
    if (sep_len > 0) {
      flush(i);
      // Skips the whole separator: for "A；\nB", i moves by 3 bytes and then by 1, giving the
      // clauses "A" and "B".
      i += sep_len;
      start = i;
    } else {
      ++i;
    }
  }
  flush(text.size());
  return clauses;
}

// The word 存疑 counts only right after an opening bracket, in either width; in running text it does
// not mark a clause as doubtful.
bool is_doubtful(std::string_view clause) {
  return contains_any(clause, {"无法辨认", "（存疑", "(存疑"});
}

// A doubt may be dismissed only when the clause names an edge stamp, mentions no signature or
// handwriting, and does not say that the stamp covers something.
bool is_benign_edge_stamp_doubt(std::string_view clause) {
  // Words such as 骑缝 are enough alone, but 边缘 needs a second word for a remnant or print: "边缘残印"
  // qualifies, "边缘模糊" does not.
  bool names_edge_stamp =
      contains_any(clause, {"骑缝", "齐缝", "跨页章", "侧边套印", "侧边红印", "侧边残"}) ||
      (contains(clause, "边缘") && contains_any(clause, {"残迹", "残章", "残印", "残存", "半枚",
                                                         "局部", "红印", "印迹", "笔画"}));
  if (!names_edge_stamp) return false;
  // Signature, handwriting and fingerprint marks are never dismissed.
  if (contains_any(clause, {"签名", "签字", "手写", "笔迹", "落款", "指印", "捺印"})) return false;
  return !has_affirmative_stamp_overlap(clause);
}

// One doubtful clause that is not benign keeps the item open, and so does a text with no doubtful
// clause. For "边缘红印（存疑）；签字无法辨认" the first clause is benign, but the second names no edge stamp, so
// the result is false.
bool low_confidence_is_false_alarm(std::string_view text) {
  bool seen_doubtful = false;
  for (const std::string& clause : split_clauses(text)) {
    if (!is_doubtful(clause)) continue;
    seen_doubtful = true;
    if (!is_benign_edge_stamp_doubt(clause)) return false;
  }
  return seen_doubtful;
}

bool is_stamp_section(const std::string& key) {
  return key == "stamp_signature" || key == "layout_overview" || key == "key_points";
}

// The status is tested again in the UPDATE, so an item settled since it was read is not
// overwritten. An existing note is kept; the automatic one fills only an empty field.
void close_verification(Connection& conn, const std::string& id) {
  auto st = conn.prepare(
      "UPDATE pending_verifications SET status = 'ignored', "
      "lawyer_note = CASE WHEN COALESCE(lawyer_note, '') = '' "
      "THEN '系统自动忽略：骑缝章/边缘残章正常跨页切分，未遮挡正文' ELSE lawyer_note END, "
      "verified_at = CURRENT_TIMESTAMP "
      "WHERE id = ?1 AND status = 'pending'");
  if (!st) return;
  st->bind(1, id);
  (void)st->run();
}

// --- repair 4: filing folders ----------------------------------------------------------

constexpr std::string_view kMarkerNew = ".vantrel-project.json";
constexpr std::string_view kMarkerOld = ".legal-case.json";

// The marker a folder holds: the newer one when present.
std::optional<fs::path> marker_in(const fs::path& folder) {
  // Order matters: where both markers exist, only the newer is returned, and the older is not
  // consulted even if the newer names no project.
  for (std::string_view name : {kMarkerNew, kMarkerOld}) {
    fs::path p = folder / std::string(name);
    if (common::is_plain_file(p)) return p;
  }
  return std::nullopt;
}

// Returns nothing on an open or read error, but an empty string for an empty file. Past the size
// cap it returns the part read so far instead of failing.
std::optional<std::string> read_small_text(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt read before any data arrives; that is no file error, so the call is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The test follows the append, so the text can exceed 1 MiB by up to one buffer.
    if (text.size() > (1u << 20)) break;  // a marker is a few lines; never read a huge file
  }
  ::close(fd);
  return text;
}

// The project a marker names: `project_name`, or `case_name` only when that key is missing.
// Absent when the marker is a cloud placeholder, unreadable, not a JSON object or names none.
std::optional<std::string> marker_project_name(const fs::path& marker) {
  // Tested before the file is opened, so a placeholder's content is not read.
  if (files::is_cloud_placeholder_path(marker)) return std::nullopt;
  auto text = read_small_text(marker);
  if (!text) return std::nullopt;
  common::Json j = common::try_parse_json(*text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("project_name");
  // Only a missing key leads to case_name. A project_name that is null or a number yields no name
  // at all, even beside a valid case_name.
  if (it == j.end()) it = j.find("case_name");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A marker without a readable name is not held against the folder; only a name that differs
// exactly from the case's does that.
bool names_other_project(const fs::path& marker, const std::string& case_name) {
  auto named = marker_project_name(marker);
  return named && *named != case_name;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The length test must come first: the subtraction is unsigned and would wrap for a text shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void set_filing_dir(Connection& conn, const std::string& folder, const std::string& case_id) {
  auto st = conn.prepare("UPDATE cases SET filing_dir = ?1 WHERE id = ?2");
  if (!st) return;
  st->bind_all(folder, case_id);
  (void)st->run();
}

}  // namespace

// Deletes the negated phrases from a copy, then looks for the positive words in what remains.
// "未遮挡正文，压在日期上" loses "未遮挡" but still holds "压在", so it is true; "未压在正文上" is false.
bool has_affirmative_stamp_overlap(std::string_view text) {
  std::string rest(text);
  // These must go before the search below, since each contains the positive word it negates. A new
  // positive word needs its negated forms here too.
  for (std::string_view negated :
       {"未压在", "不压在", "无压在", "没有压在", "并未压在", "未叠压", "不叠压", "无叠压",
        "没有叠压", "并未叠压", "未遮挡", "不遮挡", "无遮挡", "没有遮挡", "并未遮挡"}) {
    std::size_t pos;
    while ((pos = rest.find(negated)) != std::string::npos) rest.erase(pos, negated.size());
  }
  return contains_any(rest, {"压在", "叠压", "遮挡"});
}

// Runs three independent test-and-update pairs. The first resets the party and its reason, but
// clears material_role only where it is 'submitted_evidence', so other roles survive.
void heal_bundle_provenance_and_tail_misattribution(Connection& conn) {
  const std::string signature_rows(kSignatureLineRows);
  update_when_needed(conn, "SELECT EXISTS(SELECT 1 FROM documents WHERE " + signature_rows + ")",
                     "UPDATE documents SET submitting_party = '', party_reason = '', "
                     "material_role = CASE WHEN material_role = 'submitted_evidence' THEN '' "
                     "ELSE material_role END WHERE " +
                         signature_rows);

  const std::string list_rows(kListNumberRows);
  update_when_needed(conn, "SELECT EXISTS(SELECT 1 FROM documents WHERE " + list_rows + ")",
                     "UPDATE documents SET evidence_no = '' WHERE " + list_rows);

  // A piece inherits only if the source's lists and pleadings do not disagree: with a first
  // evidence list for the plaintiff and a pleading for the defendant, its other pieces are left as
  // they are.
  const std::string cte(kInheritedPartyCte);
  const std::string reason(kInheritedReason);
  // The test compares all three columns the update writes, so it turns false once every qualifying
  // piece is right. If one piece differs, all qualifying pieces are rewritten, with the same
  // values where they were already correct.
  update_when_needed(
      conn,
      cte +
          "SELECT EXISTS(SELECT 1 FROM qualifying q JOIN documents d ON d.id = q.id "
          "WHERE COALESCE(d.party_reason, '') != '" +
          reason +
          "' "
          "OR COALESCE(d.material_role, '') != 'submitted_evidence' "
          "OR COALESCE(d.submitting_party, '') != COALESCE(q.party, ''))",
      cte +
          "UPDATE documents SET "
          "submitting_party = (SELECT q.party FROM qualifying q WHERE q.id = documents.id), "
          "party_reason = '" +
          reason +
          "', material_role = 'submitted_evidence' "
          "WHERE id IN (SELECT id FROM qualifying)");
}

// Reads all pending candidates, then decides each in memory. The inner scope ends the SELECT
// before close_verification changes the table it reads.
void heal_perforation_stamp_false_positives(Connection& conn) {
  struct Candidate {
    std::string id, category, section_key, text;
  };
  std::vector<Candidate> rows;
  {
    auto st = conn.prepare(
        "SELECT pv.id, COALESCE(pv.item_category, 'low_confidence'), "
        "COALESCE(b.section_key, ''), COALESCE(b.content_markdown, b.content_text, '') "
        "FROM pending_verifications pv JOIN blocks b ON b.id = pv.block_id "
        "WHERE pv.status = 'pending' AND pv.item_category IN ('low_confidence', 'stamp_overlap') "
        "AND b.section_key IN ('stamp_signature', 'layout_overview', 'key_points')");
    if (!st) return;
    while (true) {
      auto r = st->step();
      if (!r || !*r) break;
      rows.push_back(
          {st->column_text(0), st->column_text(1), st->column_text(2), st->column_text(3)});
    }
  }
  for (const Candidate& c : rows) {
    std::string text = state::trim_ws(c.text);
    // An empty text proves nothing either way, so its item stays pending.
    if (text.empty() || !is_stamp_section(state::trim_ws(c.section_key))) continue;
    bool close = false;
    // The two categories need opposite proof: an overlap item closes when the text claims no
    // overlap, a low-confidence item only when its doubts are positively shown to be harmless.
    if (c.category == "stamp_overlap") {
      close = !has_affirmative_stamp_overlap(text);
    } else if (c.category == "low_confidence") {
      close = low_confidence_is_false_alarm(text);
    }
    if (close) close_verification(conn, c.id);
  }
}

// A filing_dir of spaces counts as missing, and a source_dir of spaces counts as no source. Cases
// that already have a filing folder are not selected, so a chosen binding is not replaced.
void heal_legacy_filing_dir_bindings(Connection& conn) {
  struct Row {
    std::string id, name, source_dir;
  };
  std::vector<Row> rows;
  {
    auto st = conn.prepare(
        "SELECT id, name, source_dir FROM cases WHERE source_dir IS NOT NULL AND "
        "TRIM(source_dir) != '' AND (filing_dir IS NULL OR TRIM(filing_dir) = '')");
    if (!st) return;
    while (true) {
      auto r = st->step();
      if (!r || !*r) break;
      rows.push_back({st->column_text(0), st->column_text(1), st->column_text(2)});
    }
  }
  for (const Row& row : rows) {
    try {
      heal_case_filing_dir_row(conn, row.id, row.name, row.source_dir);
    } catch (...) {
    }
  }
}

// Applies the same conditions as the bulk repair: an unknown id, a blank source folder or an
// existing filing folder makes this a no-op. Exceptions do not reach the caller.
void heal_single_case_filing_dir_binding(Connection& conn, const std::string& case_id) {
  try {
    std::string name, source_dir;
    {
      auto st = conn.prepare(
          "SELECT name, source_dir FROM cases WHERE id = ?1 AND source_dir IS NOT NULL AND "
          "TRIM(source_dir) != '' AND (filing_dir IS NULL OR TRIM(filing_dir) = '')");
      if (!st) return;
      st->bind(1, case_id);
      auto r = st->step();
      if (!r || !*r) return;
      name = st->column_text(0);
      source_dir = st->column_text(1);
    }
    heal_case_filing_dir_row(conn, case_id, name, source_dir);
  } catch (...) {
  }
}

// Prefers the source folder itself, then the best-scoring direct sub-folder; deeper levels are not
// searched. It does not check whether filing_dir is already set, so callers must select only
// unbound cases.
void heal_case_filing_dir_row(Connection& conn, const std::string& case_id,
                              const std::string& case_name, const std::string& source_dir) {
  try {
    const std::string source_text = state::trim_ws(source_dir);
    const fs::path source(source_text);
    std::error_code ec;
    // The error-code form makes a missing or unreachable folder a plain false instead of an
    // exception, so the case stays unbound.
    if (source_text.empty() || !fs::is_directory(source, ec)) return;

    // The source folder is itself the filing folder, unless its marker belongs to another
    // project (then a sub-folder may still be this project's).
    if (auto marker = marker_in(source); marker && !files::is_cloud_placeholder_path(*marker) &&
                                         !names_other_project(*marker, case_name)) {
      // The trimmed text is stored as given, without resolving links, unlike a sub-folder below.
      set_filing_dir(conn, source_text, case_id);
      return;
    }

    // Scores: 3 when the marker names this case, 2 when it names nothing but the folder has a
    // known suffix, 1 for a nameless marker alone. Zero means none found.
    std::optional<fs::path> best;
    int best_score = 0;
    fs::directory_iterator it(source, ec);
    if (ec) return;
    // A listing error ends the scan, but the best folder found up to then is still bound.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path sub = it->path();
      std::error_code dec;
      if (!fs::is_directory(sub, dec)) continue;
      auto marker = marker_in(sub);
      if (!marker) continue;
      // Absent also for a placeholder or unreadable marker; such a folder stays a candidate, but
      // at score 1 or 2.
      auto named = marker_project_name(*marker);
      // Never bind a folder that belongs to another project.
      if (named && *named != case_name) continue;
      int score = 1;
      std::string sub_name = sub.filename().string();
      if (named) {
        score = 3;
      } else if (state::is_valid_utf8(sub_name) &&
                 (ends_with(sub_name, "_vANTREL") || ends_with(sub_name, "_pELLMOOR"))) {
        score = 2;
      }
      // Strictly greater, so among equal scores the first one listed wins, and directory order is
      // unspecified. A folder scoring 1 gives way to a later one scoring 3.
      if (score > best_score) {
        best = sub;
        best_score = score;
      }
    }
    if (!best) return;
    // If resolving fails, the path as listed is used, so the binding is not lost.
    fs::path chosen = fs::canonical(*best, ec);
    if (ec) chosen = *best;
    set_filing_dir(conn, state::utf8_lossy(chosen.string()), case_id);
  } catch (...) {
  }
}

}  // namespace db
