#include "db/schema.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/block_grams.h"
#include "db/connection.h"
#include "db/repairs.h"
#include "db/vector_generations.h"
#include "files/file_ops.h"
#include "state/text_util.h"

namespace db {

namespace fs = std::filesystem;

namespace {

// --- tables added by the core (one batch per group) ------------------------------

constexpr std::string_view kReviewExportBatch = R"SQL(
CREATE TABLE IF NOT EXISTS case_anomalies (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  anomaly_type TEXT NOT NULL CHECK (anomaly_type IN ('amount_mismatch', 'date_conflict', 'party_or_stamp_mismatch', 'evidence_gap', 'factual_contradiction', 'procedural_risk')),
  severity TEXT NOT NULL DEFAULT 'medium' CHECK (severity IN ('high', 'medium', 'low')),
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  evidence_refs_json TEXT NOT NULL DEFAULT '[]',
  detection_mode TEXT NOT NULL DEFAULT 'rules' CHECK (detection_mode IN ('rules', 'llm')),
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'confirmed', 'dismissed')),
  lawyer_note TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_anomalies_case_status ON case_anomalies(case_id, status, severity);
CREATE TABLE IF NOT EXISTS block_vectors (
  block_id TEXT NOT NULL REFERENCES blocks(id) ON DELETE CASCADE,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  model_id TEXT NOT NULL,
  dimensions INTEGER NOT NULL,
  vector_blob BLOB NOT NULL,
  content_hash TEXT NOT NULL,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (block_id, model_id)
);
CREATE INDEX IF NOT EXISTS idx_block_vectors_case_model ON block_vectors(case_id, model_id);
CREATE TABLE IF NOT EXISTS case_redaction_entries (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  category TEXT NOT NULL CHECK (category IN ('person', 'org', 'authority', 'id_number', 'phone', 'bank_account', 'case_number', 'address', 'account_id', 'custom')),
  original_text TEXT NOT NULL,
  aliases_json TEXT NOT NULL DEFAULT '[]',
  token TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  source TEXT NOT NULL DEFAULT 'auto' CHECK (source IN ('auto', 'manual')),
  hit_count INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(case_id, token)
);
CREATE INDEX IF NOT EXISTS idx_redaction_case_enabled ON case_redaction_entries(case_id, enabled, category);
CREATE TABLE IF NOT EXISTS case_deliverables (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_kind TEXT NOT NULL CHECK (doc_kind IN ('complaint', 'defense', 'evidence_catalog', 'cross_exam', 'attorney_opinion', 'trial_outline', 'lawyer_letter', 'legal_opinion')),
  title TEXT NOT NULL,
  stance TEXT NOT NULL DEFAULT 'plaintiff',
  client_party TEXT,
  opposing_party TEXT,
  court_stage TEXT NOT NULL DEFAULT 'first_instance',
  strategy_note TEXT,
  outline_json TEXT,
  content_markdown TEXT NOT NULL DEFAULT '',
  table_rows_json TEXT,
  lint_json TEXT,
  status TEXT NOT NULL DEFAULT 'outline' CHECK (status IN ('outline', 'draft', 'final')),
  model_id TEXT,
  total_tokens INTEGER DEFAULT 0,
  version_no INTEGER NOT NULL DEFAULT 1,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_deliverables_case_kind ON case_deliverables(case_id, doc_kind, updated_at DESC);
)SQL";

constexpr std::string_view kStudyBatch = R"SQL(
CREATE TABLE IF NOT EXISTS academic_citations (
  doc_id TEXT PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  cite_key TEXT NOT NULL,
  entry_type TEXT NOT NULL DEFAULT 'article',
  title TEXT NOT NULL,
  authors_json TEXT NOT NULL DEFAULT '[]',
  year TEXT DEFAULT '',
  container_title TEXT DEFAULT '',
  volume TEXT DEFAULT '',
  issue TEXT DEFAULT '',
  pages_range TEXT DEFAULT '',
  publisher TEXT DEFAULT '',
  place TEXT DEFAULT '',
  doi TEXT DEFAULT '',
  arxiv_id TEXT DEFAULT '',
  isbn_issn TEXT DEFAULT '',
  lang TEXT DEFAULT 'zh',
  chapter_tree_json TEXT DEFAULT '[]',
  metadata_confidence REAL DEFAULT 0.9,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS academic_claims (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page_id TEXT REFERENCES pages(id) ON DELETE SET NULL,
  block_id TEXT REFERENCES blocks(id) ON DELETE SET NULL,
  topic_cluster TEXT NOT NULL,
  stance_type TEXT NOT NULL DEFAULT 'proposes' CHECK (stance_type IN ('proposes', 'supports', 'critiques', 'qualifies', 'empirical_finding', 'limitation')),
  claim_summary TEXT NOT NULL,
  methodology_note TEXT DEFAULT '',
  printed_page_ref TEXT DEFAULT '',
  seq_page_num INTEGER,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS academic_concepts (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  term TEXT NOT NULL,
  canonical_symbol TEXT DEFAULT '',
  definition_md TEXT NOT NULL,
  difficulty_tier INTEGER DEFAULT 1,
  source_doc_id TEXT REFERENCES documents(id) ON DELETE SET NULL,
  source_seq_page INTEGER,
  source_printed_page TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS academic_concept_edges (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  from_concept_id TEXT NOT NULL REFERENCES academic_concepts(id) ON DELETE CASCADE,
  to_concept_id TEXT NOT NULL REFERENCES academic_concepts(id) ON DELETE CASCADE,
  relation_type TEXT NOT NULL CHECK (relation_type IN ('prerequisite_of', 'extends', 'contrasts_with', 'formalizes'))
);
CREATE TABLE IF NOT EXISTS academic_flashcards (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_id TEXT REFERENCES documents(id) ON DELETE SET NULL,
  seq_page_num INTEGER,
  printed_page_label TEXT DEFAULT '',
  deck_name TEXT NOT NULL DEFAULT '默认复习卡组',
  card_type TEXT NOT NULL DEFAULT 'qa' CHECK (card_type IN ('qa', 'cloze', 'formula_derivation', 'misconception')),
  front_md TEXT NOT NULL,
  back_md TEXT NOT NULL,
  feynman_analogy TEXT DEFAULT '',
  mastery_level INTEGER NOT NULL DEFAULT 0 CHECK (mastery_level IN (0, 1, 2)),
  next_review_at DATETIME,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_academic_citations_case_year ON academic_citations(case_id, year);
CREATE INDEX IF NOT EXISTS idx_academic_claims_case_topic ON academic_claims(case_id, topic_cluster, stance_type);
CREATE INDEX IF NOT EXISTS idx_academic_concepts_case_tier ON academic_concepts(case_id, difficulty_tier);
CREATE INDEX IF NOT EXISTS idx_academic_concept_edges_case ON academic_concept_edges(case_id, from_concept_id, to_concept_id);
CREATE INDEX IF NOT EXISTS idx_academic_flashcards_case_deck ON academic_flashcards(case_id, deck_name, mastery_level);
)SQL";

constexpr std::string_view kOrganisationBatch = R"SQL(
CREATE TABLE IF NOT EXISTS case_groups (
  name TEXT PRIMARY KEY,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS page_block_translations (
  block_id TEXT NOT NULL REFERENCES blocks(id) ON DELETE CASCADE,
  page_id TEXT NOT NULL REFERENCES pages(id) ON DELETE CASCADE,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  target_lang TEXT NOT NULL CHECK (target_lang IN ('zh', 'ja', 'en')),
  source_hash TEXT NOT NULL,
  translated_markdown TEXT NOT NULL,
  model_used TEXT,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (block_id, target_lang)
);
CREATE INDEX IF NOT EXISTS idx_pbt_page_lang ON page_block_translations(page_id, target_lang);
CREATE TABLE IF NOT EXISTS case_ignored_files (
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  file_hash TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_path TEXT NOT NULL DEFAULT '',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (case_id, file_hash)
);
)SQL";

constexpr std::string_view kSemanticPlansBatch = R"SQL(
CREATE TABLE IF NOT EXISTS case_semantic_plans (
  case_id TEXT PRIMARY KEY REFERENCES cases(id) ON DELETE CASCADE,
  instruction TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL DEFAULT 'rules',
  custom_folders_json TEXT NOT NULL DEFAULT '[]',
  plan_json TEXT NOT NULL DEFAULT '{}',
  total_tokens INTEGER NOT NULL DEFAULT 0,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)SQL";

// --- columns added by the core ----------------------------------------------------

enum class Backfill { kNone, kTrialStage, kPartyRole };

struct AddedColumn {
  std::string name;
  std::string statement;
  Backfill backfill = Backfill::kNone;
};

std::vector<AddedColumn> case_columns() {
  return {
      {"mcp_redact",
       "ALTER TABLE cases ADD COLUMN mcp_redact INTEGER NOT NULL DEFAULT 0 CHECK (mcp_redact IN "
       "(0, 1))"},
      {"practice_area",
       "ALTER TABLE cases ADD COLUMN practice_area TEXT NOT NULL DEFAULT 'general' CHECK "
       "(practice_area IN ('general', 'civil', 'criminal', 'administrative', 'non_litigation'))"},
      {"source_dir", "ALTER TABLE cases ADD COLUMN source_dir TEXT"},
      {"filing_dir", "ALTER TABLE cases ADD COLUMN filing_dir TEXT"},
      {"local_mirror_dir", "ALTER TABLE cases ADD COLUMN local_mirror_dir TEXT"},
      {"mirror_synced_at", "ALTER TABLE cases ADD COLUMN mirror_synced_at TEXT"},
      {"client_side",
       "ALTER TABLE cases ADD COLUMN client_side TEXT NOT NULL DEFAULT 'na' CHECK (client_side IN "
       "('na', 'plaintiff', 'defendant', 'claimant', 'respondent', 'defender', 'victim_rep'))"},
      {"filing_profile", "ALTER TABLE cases ADD COLUMN filing_profile TEXT"},
      {"party_rules_version",
       "ALTER TABLE cases ADD COLUMN party_rules_version INTEGER NOT NULL DEFAULT 0"},
      {"group_name", "ALTER TABLE cases ADD COLUMN group_name TEXT NOT NULL DEFAULT ''"},
      {"trial_stage",
       "ALTER TABLE cases ADD COLUMN trial_stage TEXT NOT NULL DEFAULT 'first_instance'",
       Backfill::kTrialStage},
      {"trial_stage_source",
       "ALTER TABLE cases ADD COLUMN trial_stage_source TEXT NOT NULL DEFAULT 'auto'"},
      {"case_number_source",
       "ALTER TABLE cases ADD COLUMN case_number_source TEXT NOT NULL DEFAULT 'auto'"},
      {"practice_area_source",
       "ALTER TABLE cases ADD COLUMN practice_area_source TEXT NOT NULL DEFAULT 'auto'"},
      {"client_party_role",
       "ALTER TABLE cases ADD COLUMN client_party_role TEXT NOT NULL DEFAULT ''",
       Backfill::kPartyRole},
      {"discipline",
       "ALTER TABLE cases ADD COLUMN discipline TEXT NOT NULL DEFAULT 'general' CHECK (discipline "
       "IN ('general', 'stem_ai', 'law_policy', 'humanities', 'econ_soc', 'bio_med', "
       "'course_study'))"},
      {"research_question",
       "ALTER TABLE cases ADD COLUMN research_question TEXT NOT NULL DEFAULT ''"},
      {"citation_style",
       "ALTER TABLE cases ADD COLUMN citation_style TEXT NOT NULL DEFAULT 'gbt7714' CHECK "
       "(citation_style IN ('gbt7714', 'apa7', 'clsci', 'ieee', 'bibtex'))"},
  };
}

std::vector<AddedColumn> document_columns() {
  std::vector<AddedColumn> cols;
  for (const char* name :
       {"submitting_party", "party_reason", "material_role", "evidence_no", "bundle_parent",
        "pinned_folder_key", "semantic_summary", "proof_purpose", "semantic_group",
        "canonical_title", "parent_doc_id", "content_simhash", "semantic_rel_kind",
        "semantic_rel_target_id", "semantic_diff_note", "semantic_updated_at"}) {
    cols.push_back(
        {name, std::string("ALTER TABLE documents ADD COLUMN ") + name + " TEXT DEFAULT ''"});
  }
  cols.push_back(
      {"semantic_order", "ALTER TABLE documents ADD COLUMN semantic_order INTEGER DEFAULT 0"});
  cols.push_back({"entity_scope_status",
                  "ALTER TABLE documents ADD COLUMN entity_scope_status TEXT DEFAULT 'auto'"});
  cols.push_back({"pending_entity_count",
                  "ALTER TABLE documents ADD COLUMN pending_entity_count INTEGER DEFAULT 0"});
  cols.push_back({"pending_entity_preview",
                  "ALTER TABLE documents ADD COLUMN pending_entity_preview TEXT DEFAULT '[]'"});
  return cols;
}

std::vector<AddedColumn> person_columns() {
  return {
      {"is_our_client",
       "ALTER TABLE entities_persons ADD COLUMN is_our_client INTEGER NOT NULL DEFAULT 0 CHECK "
       "(is_our_client IN (0, 1))"},
      {"role_locked",
       "ALTER TABLE entities_persons ADD COLUMN role_locked INTEGER NOT NULL DEFAULT 0 CHECK "
       "(role_locked IN (0, 1))"},
      {"counterclaim_role", "ALTER TABLE entities_persons ADD COLUMN counterclaim_role TEXT"},
      {"appellate_role", "ALTER TABLE entities_persons ADD COLUMN appellate_role TEXT"},
  };
}

std::vector<AddedColumn> page_columns() {
  return {{"reading_direction",
           "ALTER TABLE pages ADD COLUMN reading_direction TEXT NOT NULL DEFAULT 'ltr'"}};
}

constexpr std::string_view kTrialStageBackfill =
    "UPDATE cases SET trial_stage = CASE "
    "WHEN practice_area = 'non_litigation' THEN 'non_litigation' "
    "WHEN client_side IN ('claimant', 'respondent') AND practice_area = 'administrative' "
    "THEN 'admin_review' "
    "WHEN client_side IN ('claimant', 'respondent') THEN 'arbitration' "
    "ELSE 'first_instance' END";

constexpr std::string_view kPartyRoleBackfill =
    "UPDATE cases SET client_party_role = CASE WHEN client_side = 'na' THEN '' ELSE client_side "
    "END WHERE client_party_role = ''";

// Adds the table's missing columns in order; a failed addition stops with its message.
common::Status add_missing_columns(Connection& conn, const std::string& table,
                                   const std::vector<AddedColumn>& columns) {
  auto existing = conn.column_names(table);
  if (!existing) return common::Error{"读取 " + table + " 表结构失败: " + existing.error()};
  std::set<std::string> have(existing->begin(), existing->end());
  for (const AddedColumn& col : columns) {
    if (have.count(col.name) != 0) continue;
    if (auto st = conn.exec(col.statement); !st) {
      return common::Error{"迁移 " + table + "." + col.name + " 列失败: " + st.error()};
    }
    have.insert(col.name);
    // A back-fill runs only in the check that added its column; its failure is ignored.
    if (col.backfill == Backfill::kTrialStage) (void)conn.exec(kTrialStageBackfill);
    if (col.backfill == Backfill::kPartyRole) (void)conn.exec(kPartyRoleBackfill);
  }
  return common::ok_status();
}

bool has_all(const std::unordered_set<std::string>& tables,
             std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (tables.count(std::string(n)) == 0) return false;
  }
  return true;
}

// Reads a whole file; the error is the operating system's text.
common::Result<std::string> read_text_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Error{std::error_code(errno, std::generic_category()).message()};
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return common::Error{std::error_code(e, std::generic_category()).message()};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!state::is_valid_utf8(text)) return common::Error{"stream did not contain valid UTF-8"};
  return text;
}

common::Status load_base_schema(Connection& conn, const fs::path& vault_root) {
  fs::path file = vault_root / "core" / "schema.sql";
  auto text = read_text_file(file);
  if (!text) {
    return common::Error{"读取 schema.sql 失败 (" + file.string() + "): " + text.error()};
  }
  if (auto st = conn.exec(*text); !st) {
    return common::Error{"初始化数据库 Schema 失败: " + st.error()};
  }
  return common::ok_status();
}

// Brings the core's tables and columns up to date. Every step tests what exists first.
common::Status migrate(Connection& conn) {
  std::unordered_set<std::string> tables;
  {
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type='table'");
    if (!st) return common::Error{"读取数据库表列表失败: " + st.error()};
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      tables.insert(st->column_text(0));
    }
  }

  if (!has_all(tables, {"case_anomalies", "block_vectors", "case_redaction_entries",
                        "case_deliverables"})) {
    if (auto st = conn.exec(kReviewExportBatch); !st) {
      return common::Error{"增量迁移失败: " + st.error()};
    }
  }
  if (auto st = add_missing_columns(conn, "cases", case_columns()); !st) return st;
  if (!has_all(tables, {"academic_citations", "academic_claims", "academic_concepts",
                        "academic_concept_edges", "academic_flashcards"})) {
    if (auto st = conn.exec(kStudyBatch); !st) {
      return common::Error{"增量迁移学术数据表失败: " + st.error()};
    }
  }
  if (!has_all(tables, {"case_groups", "page_block_translations", "case_ignored_files"})) {
    if (auto st = conn.exec(kOrganisationBatch); !st) {
      return common::Error{"迁移 case_groups / page_block_translations 表失败: " + st.error()};
    }
  }
  if (auto st = add_missing_columns(conn, "documents", document_columns()); !st) return st;
  if (!has_all(tables, {"case_semantic_plans"})) {
    if (auto st = conn.exec(kSemanticPlansBatch); !st) {
      return common::Error{"迁移 case_semantic_plans 表失败: " + st.error()};
    }
  }
  if (auto st = add_missing_columns(conn, "entities_persons", person_columns()); !st) return st;
  if (auto st = add_missing_columns(conn, "pages", page_columns()); !st) return st;
  // Without the character-gram index, short query words are found by scanning, with the same
  // hits; a failed build (a writer holding the lock too long, a full disk) is tried again at the
  // next check.
  (void)ensure_block_grams(conn);
  // Without the counter of vector changes, any change of the database reloads the copies of the
  // vectors that searches keep; a failed step is tried again at the next check.
  (void)ensure_vector_generations(conn);
  return common::ok_status();
}

// None of the repairs may fail the check.
void run_repairs(Connection& conn, const fs::path& db_path, const fs::path& vault_root) {
  try {
    std::error_code ec;
    fs::path canonical_vault = fs::canonical(vault_root, ec);
    if (!ec) {
      fs::path db_dir = db_path.parent_path();
      fs::path copies = (db_dir.empty() ? vault_root : db_dir) / "sources";
      heal_external_sources_and_page_images(conn, vault_root, canonical_vault, copies);
    }
  } catch (...) {
  }
  try {
    heal_bundle_provenance_and_tail_misattribution(conn);
  } catch (...) {
  }
  try {
    heal_perforation_stamp_false_positives(conn);
  } catch (...) {
  }
  try {
    heal_legacy_filing_dir_bindings(conn);
  } catch (...) {
  }
}

// --- the process-wide record --------------------------------------------------------

struct Registry {
  std::mutex mu;
  std::unordered_set<std::string> ensured;
  // One lock per database path, so two first checks of one file never race each other's
  // ALTER TABLE statements.
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> check_locks;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: used until the process ends
  return *r;
}

// The key of a path that may not exist yet: canonical as far as it exists.
std::string lock_key(const fs::path& db_path) {
  std::error_code ec;
  fs::path p = fs::canonical(db_path, ec);
  if (ec) {
    ec.clear();
    fs::path abs = fs::absolute(db_path, ec);
    if (ec) return db_path.string();
    p = fs::weakly_canonical(abs, ec);
    if (ec) p = abs.lexically_normal();
  }
  return p.string();
}

std::shared_ptr<std::mutex> check_lock_for(const fs::path& db_path) {
  std::string key = lock_key(db_path);
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto& slot = r.check_locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void record(const fs::path& db_path) {
  std::error_code ec;
  fs::path canon = fs::canonical(db_path, ec);
  if (ec) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.ensured.insert(canon.string());
}

common::Status full_check(const fs::path& db_path, const fs::path& vault_root) {
  auto conn = open_conn(db_path);
  if (!conn) return common::Error{conn.error()};

  std::int64_t has_cases = 0;
  {
    auto st =
        conn->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='cases'");
    if (!st) return common::Error{st.error()};
    if (auto r = st->step_row(); !r) return r;
    has_cases = st->column_int64(0);
  }
  if (has_cases == 0) {
    if (auto st = load_base_schema(*conn, vault_root); !st) return st;
  }
  // Also after a fresh load: whatever the base schema lacks is added now, not at the next start.
  if (auto st = migrate(*conn); !st) return st;

  run_repairs(*conn, db_path, vault_root);
  record(db_path);
  return common::ok_status();
}

}  // namespace

common::Status ensure_schema(const fs::path& db_path, const fs::path& vault_root) {
  try {
    std::shared_ptr<std::mutex> lock = check_lock_for(db_path);
    std::lock_guard<std::mutex> g(*lock);
    return full_check(db_path, vault_root);
  } catch (const std::exception& e) {
    return common::Error{e.what()};
  } catch (...) {
    return common::Error{"schema check failed"};
  }
}

bool schema_recorded(const fs::path& canonical_db_path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  return r.ensured.count(canonical_db_path.string()) != 0;
}

}  // namespace db
