-- The schema of the project database: the one definition of every table, index, view and
-- trigger, read by the analysis sidecar and compiled into the core. Run as one batch on a
-- database without the table `cases`. Every statement is idempotent. The core brings older
-- databases up to it from these statements: a missing table or index is created as written
-- here, a missing column is added with its definition here, and a missing part of a text
-- index is created and the index rebuilt. So a new column goes at its table's end, in a form
-- that ALTER TABLE ADD COLUMN takes (no PRIMARY KEY or UNIQUE, a constant default, NOT NULL only
-- with a default other than NULL); a back-fill for old rows, where one is needed, is the core's.
-- Only features of SQLite 3.40 are used.
PRAGMA foreign_keys = ON;

-- Projects. The columns after updated_at are, in order, the ones the core adds to older
-- databases.
CREATE TABLE IF NOT EXISTS cases (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  case_number TEXT,
  security_level TEXT NOT NULL DEFAULT 'local_only',
  mcp_enabled INTEGER NOT NULL DEFAULT 0 CHECK (mcp_enabled IN (0, 1)),
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  mcp_redact INTEGER NOT NULL DEFAULT 0 CHECK (mcp_redact IN (0, 1)),
  practice_area TEXT NOT NULL DEFAULT 'general' CHECK (practice_area IN ('general', 'civil', 'criminal', 'administrative', 'non_litigation')),
  source_dir TEXT,
  filing_dir TEXT,
  local_mirror_dir TEXT,
  mirror_synced_at TEXT,
  client_side TEXT NOT NULL DEFAULT 'na' CHECK (client_side IN ('na', 'plaintiff', 'defendant', 'claimant', 'respondent', 'defender', 'victim_rep')),
  filing_profile TEXT,
  party_rules_version INTEGER NOT NULL DEFAULT 0,
  group_name TEXT NOT NULL DEFAULT '',
  trial_stage TEXT NOT NULL DEFAULT 'first_instance',
  trial_stage_source TEXT NOT NULL DEFAULT 'auto',
  case_number_source TEXT NOT NULL DEFAULT 'auto',
  practice_area_source TEXT NOT NULL DEFAULT 'auto',
  client_party_role TEXT NOT NULL DEFAULT '',
  discipline TEXT NOT NULL DEFAULT 'general' CHECK (discipline IN ('general', 'stem_ai', 'law_policy', 'humanities', 'econ_soc', 'bio_med', 'course_study')),
  research_question TEXT NOT NULL DEFAULT '',
  citation_style TEXT NOT NULL DEFAULT 'gbt7714' CHECK (citation_style IN ('gbt7714', 'apa7', 'clsci', 'ieee', 'bibtex'))
);
CREATE INDEX IF NOT EXISTS idx_cases_created ON cases(created_at DESC, id);

-- Imported originals; file_rel_path is relative to the vault root with "/" separators.
CREATE TABLE IF NOT EXISTS raw_files (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  file_name TEXT,
  file_rel_path TEXT,
  file_hash TEXT,
  file_type TEXT,
  file_size INTEGER,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_raw_files_case_hash ON raw_files(case_id, file_hash);

-- Documents cut from source files. The columns after markdown_rel_path are the core's.
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  raw_file_id TEXT,
  doc_title TEXT NOT NULL DEFAULT '',
  doc_type TEXT,
  page_start INTEGER,
  page_end INTEGER,
  markdown_rel_path TEXT,
  submitting_party TEXT DEFAULT '',
  party_reason TEXT DEFAULT '',
  material_role TEXT DEFAULT '',
  evidence_no TEXT DEFAULT '',
  bundle_parent TEXT DEFAULT '',
  pinned_folder_key TEXT DEFAULT '',
  semantic_summary TEXT DEFAULT '',
  proof_purpose TEXT DEFAULT '',
  semantic_group TEXT DEFAULT '',
  canonical_title TEXT DEFAULT '',
  parent_doc_id TEXT DEFAULT '',
  content_simhash TEXT DEFAULT '',
  semantic_rel_kind TEXT DEFAULT '',
  semantic_rel_target_id TEXT DEFAULT '',
  semantic_diff_note TEXT DEFAULT '',
  semantic_updated_at TEXT DEFAULT '',
  semantic_order INTEGER DEFAULT 0,
  entity_scope_status TEXT DEFAULT 'auto',
  pending_entity_count INTEGER DEFAULT 0,
  pending_entity_preview TEXT DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_documents_case_title ON documents(case_id, doc_title);
CREATE INDEX IF NOT EXISTS idx_documents_raw_file ON documents(raw_file_id);

-- Pages of a source file; image_rel_path is relative to the vault root.
CREATE TABLE IF NOT EXISTS pages (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_id TEXT,
  raw_file_id TEXT,
  seq_page_num INTEGER,
  printed_page_label TEXT,
  overprint_num TEXT,
  image_rel_path TEXT,
  width INTEGER,
  height INTEGER,
  orientation INTEGER,
  layout_overview TEXT,
  reading_direction TEXT NOT NULL DEFAULT 'ltr'
);
CREATE INDEX IF NOT EXISTS idx_pages_case ON pages(case_id);
CREATE INDEX IF NOT EXISTS idx_pages_doc_seq ON pages(doc_id, seq_page_num);
CREATE INDEX IF NOT EXISTS idx_pages_raw_file ON pages(raw_file_id);

-- Text blocks of a page. A rowid table: blocks_fts shares its rowids.
CREATE TABLE IF NOT EXISTS blocks (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_id TEXT,
  page_id TEXT,
  raw_file_id TEXT,
  block_index INTEGER NOT NULL DEFAULT 0,
  section_key TEXT,
  block_type TEXT NOT NULL DEFAULT 'paragraph',
  content_text TEXT NOT NULL DEFAULT '',
  content_markdown TEXT,
  bbox_x1 REAL,
  bbox_y1 REAL,
  bbox_x2 REAL,
  bbox_y2 REAL,
  timestamp_start_ms INTEGER,
  timestamp_end_ms INTEGER,
  note_json TEXT
);
-- blocks.note_json: a stand-in text's note, {"kind": "untranscribed", "cause": <name>, "source":
-- <kind>}, on a block of type 'placeholder', worded by the interface; NULL on every other block.
CREATE INDEX IF NOT EXISTS idx_blocks_case ON blocks(case_id);
CREATE INDEX IF NOT EXISTS idx_blocks_page ON blocks(page_id, block_index);
CREATE INDEX IF NOT EXISTS idx_blocks_doc ON blocks(doc_id);

-- The search form of each block's text (common/text_fold.h, core/matchtext.py: compatibility
-- forms, case, white space and line-end hyphens folded), which the two text indexes below hold,
-- keyed by the block's rowid. A writer that knows a block's search form puts it in
-- `blocks_search_given` before it writes the block, in the same transaction: the triggers on
-- `blocks` then index the block once, already folded (`folded` 1), and take the given row away.
-- A block written without it is written here as it is, with `folded` 0, so that it is found at
-- once as written, until the core or the stand-in puts its search form in place and sets
-- `folded` 1. A given row is used only for the very text it was given for. A rebuild refills
-- this table from `blocks`.
CREATE TABLE IF NOT EXISTS blocks_search_given (
  block_id TEXT PRIMARY KEY,
  content_text TEXT NOT NULL,
  search_text TEXT NOT NULL,
  grams TEXT
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS blocks_search (
  block_rowid INTEGER PRIMARY KEY,
  search_text TEXT NOT NULL DEFAULT '',
  folded INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS blocks_search_pending ON blocks_search(folded) WHERE folded = 0;
CREATE TRIGGER IF NOT EXISTS blocks_search_after_insert AFTER INSERT ON blocks BEGIN
  DELETE FROM blocks_search WHERE block_rowid = new.rowid;
  INSERT INTO blocks_search(block_rowid, search_text, folded)
    SELECT new.rowid, coalesce(g.search_text, new.content_text, ''), g.search_text IS NOT NULL
    FROM (SELECT 1) LEFT JOIN blocks_search_given g
      ON g.block_id = new.id AND g.content_text IS new.content_text;
  DELETE FROM blocks_search_given WHERE block_id = new.id;
END;
CREATE TRIGGER IF NOT EXISTS blocks_search_after_delete AFTER DELETE ON blocks BEGIN
  DELETE FROM blocks_search WHERE block_rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS blocks_search_after_update AFTER UPDATE ON blocks
  WHEN old.content_text IS NOT new.content_text OR old.rowid IS NOT new.rowid BEGIN
  DELETE FROM blocks_search WHERE block_rowid = old.rowid OR block_rowid = new.rowid;
  INSERT INTO blocks_search(block_rowid, search_text, folded)
    SELECT new.rowid, coalesce(g.search_text, new.content_text, ''), g.search_text IS NOT NULL
    FROM (SELECT 1) LEFT JOIN blocks_search_given g
      ON g.block_id = new.id AND g.content_text IS new.content_text;
  DELETE FROM blocks_search_given WHERE block_id = new.id;
END;

-- Substring index of the search form (trigram, full detail so phrases of several trigrams
-- match). External content: the triggers below keep it in step with every change of
-- `blocks_search`, and so of `blocks`, including rows removed by ON DELETE CASCADE. Its rowid is
-- the block's. After a VACUUM, which may renumber rowids, rebuild `blocks_search`, then this with
-- INSERT INTO blocks_fts(blocks_fts) VALUES ('rebuild').
CREATE VIRTUAL TABLE IF NOT EXISTS blocks_fts USING fts5(
  search_text, content='blocks_search', content_rowid='block_rowid', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS blocks_fts_after_insert AFTER INSERT ON blocks_search BEGIN
  INSERT INTO blocks_fts(rowid, search_text) VALUES (new.block_rowid, new.search_text);
END;
CREATE TRIGGER IF NOT EXISTS blocks_fts_after_delete AFTER DELETE ON blocks_search BEGIN
  INSERT INTO blocks_fts(blocks_fts, rowid, search_text) VALUES ('delete', old.block_rowid, old.search_text);
END;
CREATE TRIGGER IF NOT EXISTS blocks_fts_after_update AFTER UPDATE ON blocks_search
  WHEN old.search_text IS NOT new.search_text OR old.block_rowid IS NOT new.block_rowid BEGIN
  INSERT INTO blocks_fts(blocks_fts, rowid, search_text) VALUES ('delete', old.block_rowid, old.search_text);
  INSERT INTO blocks_fts(rowid, search_text) VALUES (new.block_rowid, new.search_text);
END;

-- Characters and character bigrams of the search form, for query words of one or two
-- characters, which the trigram index cannot look up. Every position of the text gives two
-- terms: the character there and the two characters that start there (at the last position the
-- last character again), ASCII letters lower-cased as LIKE compares them (a block not yet folded
-- holds its text as written), in hexadecimal so that the ascii tokenizer keeps each term whole.
-- A short word looks up its own term; the search still checks each candidate with LIKE. The
-- index holds no text (contentless) and the view is the one definition of the terms: the
-- triggers read it, the removing ones before the row changes, and a rebuild is 'delete-all'
-- followed by INSERT ... SELECT from it. A writer that gives a block's search form may give its
-- terms with it (`grams` of blocks_search_given, exactly what the view gives for that form),
-- which the inserting trigger then takes in place of the view's.
CREATE VIEW IF NOT EXISTS blocks_grams_text(block_rowid, grams) AS
  SELECT s.block_rowid, (
    SELECT group_concat(hex(lower(substr(x.t, j.key + 1, 1))) || ' ' || hex(lower(substr(x.t, j.key + 1, 2))), ' ')
    FROM (SELECT CAST(s.search_text AS TEXT) AS t) x,
      json_each('[' || substr(replace(hex(zeroblob(length(x.t))), '00', '0,'), 1, 2 * length(x.t) - 1) || ']') j)
  FROM blocks_search s;
CREATE VIRTUAL TABLE IF NOT EXISTS blocks_grams USING fts5(
  grams, content='', tokenize='ascii', detail='none', columnsize=0);
CREATE TRIGGER IF NOT EXISTS blocks_grams_after_insert AFTER INSERT ON blocks_search BEGIN
  INSERT INTO blocks_grams(rowid, grams)
    SELECT new.block_rowid, coalesce(
      (SELECT g.grams FROM blocks b JOIN blocks_search_given g ON g.block_id = b.id
        WHERE b.rowid = new.block_rowid AND g.search_text IS new.search_text),
      (SELECT grams FROM blocks_grams_text WHERE block_rowid = new.block_rowid));
END;
CREATE TRIGGER IF NOT EXISTS blocks_grams_before_delete BEFORE DELETE ON blocks_search BEGIN
  INSERT INTO blocks_grams(blocks_grams, rowid, grams)
    SELECT 'delete', block_rowid, grams FROM blocks_grams_text WHERE block_rowid = old.block_rowid;
END;
CREATE TRIGGER IF NOT EXISTS blocks_grams_before_update BEFORE UPDATE ON blocks_search
  WHEN old.search_text IS NOT new.search_text OR old.block_rowid IS NOT new.block_rowid BEGIN
  INSERT INTO blocks_grams(blocks_grams, rowid, grams)
    SELECT 'delete', block_rowid, grams FROM blocks_grams_text WHERE block_rowid = old.block_rowid;
END;
CREATE TRIGGER IF NOT EXISTS blocks_grams_after_update AFTER UPDATE ON blocks_search
  WHEN old.search_text IS NOT new.search_text OR old.block_rowid IS NOT new.block_rowid BEGIN
  INSERT INTO blocks_grams(rowid, grams)
    SELECT block_rowid, grams FROM blocks_grams_text WHERE block_rowid = new.block_rowid;
END;

-- Items awaiting the user's check.
CREATE TABLE IF NOT EXISTS pending_verifications (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_id TEXT,
  page_id TEXT,
  block_id TEXT,
  item_category TEXT NOT NULL,
  prompt_message TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  lawyer_note TEXT,
  verified_at TEXT,
  prompt_kind TEXT NOT NULL DEFAULT '',
  prompt_fields_json TEXT NOT NULL DEFAULT '{}'
);
-- pending_verifications.prompt_kind and prompt_fields_json: what the prompt says, as its kind and
-- fields (the interface words it; prompt_message is the Chinese text of older readers), e.g.
-- "review.content_unavailable" {cause, reason} or "review.image_missing" {reason, why}; the kinds
-- are those core/ingest.py's review_items and core/extract_rules.py's rules make, each worded in
-- frontend/src/core/contentNotes.ts; empty for items made without one.
CREATE INDEX IF NOT EXISTS idx_pending_case_status ON pending_verifications(case_id, status, item_category);
CREATE INDEX IF NOT EXISTS idx_pending_doc ON pending_verifications(doc_id, status);
CREATE INDEX IF NOT EXISTS idx_pending_block ON pending_verifications(block_id);

-- Persons and parties. The columns after first_seen_doc_id are the core's.
CREATE TABLE IF NOT EXISTS entities_persons (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  id_card_or_code TEXT,
  person_role TEXT,
  contact_info TEXT,
  first_seen_doc_id TEXT,
  is_our_client INTEGER NOT NULL DEFAULT 0 CHECK (is_our_client IN (0, 1)),
  role_locked INTEGER NOT NULL DEFAULT 0 CHECK (role_locked IN (0, 1)),
  counterclaim_role TEXT,
  appellate_role TEXT
);
CREATE INDEX IF NOT EXISTS idx_persons_case_role ON entities_persons(case_id, person_role, name);

CREATE TABLE IF NOT EXISTS entities_stamps (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  entity_name TEXT NOT NULL,
  stamp_type TEXT,
  color TEXT,
  overlapping_text TEXT,
  is_cross_page INTEGER NOT NULL DEFAULT 0,
  doc_id TEXT,
  block_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_stamps_case ON entities_stamps(case_id);

CREATE TABLE IF NOT EXISTS entities_finance (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  trans_date TEXT,
  trans_ref TEXT,
  direction TEXT,
  payer_name TEXT,
  payer_account TEXT,
  payee_name TEXT,
  payee_account TEXT,
  currency TEXT,
  amount_cents INTEGER NOT NULL DEFAULT 0,
  summary TEXT,
  doc_id TEXT,
  block_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_finance_case_date ON entities_finance(case_id, trans_date);

CREATE TABLE IF NOT EXISTS entities_events (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  event_date_raw TEXT,
  event_date_sort TEXT,
  date_precision TEXT NOT NULL DEFAULT '',
  event_time TEXT,
  event_location TEXT,
  involved_persons TEXT NOT NULL DEFAULT '[]',
  event_title TEXT NOT NULL DEFAULT '',
  event_summary TEXT,
  event_type TEXT,
  doc_id TEXT,
  page_id TEXT,
  block_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_case_date ON entities_events(case_id, event_date_sort);
CREATE INDEX IF NOT EXISTS idx_events_doc ON entities_events(doc_id);

-- What the rules extraction (`extract --mode rules`, core/extract_rules.py) has yet to read
-- again. While a project has its row in `rules_state` (written by the extraction with the digest
-- of its rules), its rule events, persons and verification items stand for every block of the
-- project except those of the documents in `rules_pending_docs`. The triggers below list the
-- documents whose blocks, document row or removed rule results change; a change they cannot
-- tie to a document (a rule event or verification item written or changed by another hand, a
-- person removed or renamed, a block without a document) removes the project's row, and the
-- next extraction reads the whole project. Projects without a row are not tracked.
CREATE TABLE IF NOT EXISTS rules_state (
  case_id TEXT PRIMARY KEY REFERENCES cases(id) ON DELETE CASCADE,
  rules_digest TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rules_pending_docs (
  case_id TEXT NOT NULL,
  doc_id TEXT NOT NULL,
  PRIMARY KEY (case_id, doc_id)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS rules_blocks_insert AFTER INSERT ON blocks BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, new.doc_id FROM rules_state WHERE case_id = new.case_id AND new.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  DELETE FROM rules_state WHERE case_id = new.case_id AND new.doc_id IS NULL;
END;
CREATE TRIGGER IF NOT EXISTS rules_blocks_update AFTER UPDATE OF id, case_id, doc_id, page_id, block_index, content_text ON blocks BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, old.doc_id FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, new.doc_id FROM rules_state WHERE case_id = new.case_id AND new.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  DELETE FROM rules_state WHERE (case_id = old.case_id AND old.doc_id IS NULL) OR (case_id = new.case_id AND new.doc_id IS NULL);
END;
CREATE TRIGGER IF NOT EXISTS rules_blocks_delete AFTER DELETE ON blocks BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, old.doc_id FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  DELETE FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NULL;
END;
CREATE TRIGGER IF NOT EXISTS rules_documents_insert AFTER INSERT ON documents BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, new.id FROM rules_state WHERE case_id = new.case_id ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS rules_documents_update AFTER UPDATE OF id, case_id, entity_scope_status ON documents BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, old.id FROM rules_state WHERE case_id = old.case_id ON CONFLICT DO NOTHING;
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, new.id FROM rules_state WHERE case_id = new.case_id ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS rules_documents_delete AFTER DELETE ON documents BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, old.id FROM rules_state WHERE case_id = old.case_id ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS rules_events_insert AFTER INSERT ON entities_events
WHEN new.id LIKE 'evr\_%' ESCAPE '\' BEGIN
  DELETE FROM rules_state WHERE case_id = new.case_id;
END;
CREATE TRIGGER IF NOT EXISTS rules_events_update AFTER UPDATE ON entities_events
WHEN old.id LIKE 'evr\_%' ESCAPE '\' OR new.id LIKE 'evr\_%' ESCAPE '\' BEGIN
  DELETE FROM rules_state WHERE case_id IN (old.case_id, new.case_id);
END;
CREATE TRIGGER IF NOT EXISTS rules_events_delete AFTER DELETE ON entities_events
WHEN old.id LIKE 'evr\_%' ESCAPE '\' BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, old.doc_id FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  DELETE FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NULL;
END;
CREATE TRIGGER IF NOT EXISTS rules_checks_insert AFTER INSERT ON pending_verifications
WHEN new.id LIKE 'pvr\_%' ESCAPE '\' BEGIN
  DELETE FROM rules_state WHERE case_id = new.case_id;
END;
CREATE TRIGGER IF NOT EXISTS rules_checks_update AFTER UPDATE ON pending_verifications
WHEN old.id LIKE 'pvr\_%' ESCAPE '\' OR new.id LIKE 'pvr\_%' ESCAPE '\' BEGIN
  DELETE FROM rules_state WHERE case_id IN (old.case_id, new.case_id);
END;
CREATE TRIGGER IF NOT EXISTS rules_checks_delete AFTER DELETE ON pending_verifications
WHEN old.id LIKE 'pvr\_%' ESCAPE '\' BEGIN
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT case_id, old.doc_id FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  INSERT INTO rules_pending_docs(case_id, doc_id)
    SELECT s.case_id, b.doc_id FROM rules_state s JOIN blocks b ON b.id = old.block_id
    WHERE s.case_id = old.case_id AND b.doc_id IS NOT NULL
    ON CONFLICT DO NOTHING;
  DELETE FROM rules_state WHERE case_id = old.case_id AND old.doc_id IS NULL;
END;
CREATE TRIGGER IF NOT EXISTS rules_persons_update AFTER UPDATE OF name, case_id ON entities_persons BEGIN
  DELETE FROM rules_state WHERE case_id IN (old.case_id, new.case_id);
END;
CREATE TRIGGER IF NOT EXISTS rules_persons_delete AFTER DELETE ON entities_persons BEGIN
  DELETE FROM rules_state WHERE case_id = old.case_id;
END;

-- Embedding models in use (all projects).
CREATE TABLE IF NOT EXISTS embedding_meta (
  model_id TEXT NOT NULL,
  dimensions INTEGER NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0 CHECK (is_active IN (0, 1)),
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_embedding_meta_active ON embedding_meta(is_active, created_at);

-- Tables added by the core.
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
-- A count per project of the changes to its vectors, kept by the triggers below, so that a copy
-- of the vectors kept between searches is read again only when they changed: a vector row
-- written or removed, or a block with vectors changing its text, document, section or id.
CREATE TABLE IF NOT EXISTS block_vector_generations (
  case_id TEXT PRIMARY KEY,
  generation INTEGER NOT NULL DEFAULT 0
);
CREATE TRIGGER IF NOT EXISTS block_vectors_generation_insert AFTER INSERT ON block_vectors BEGIN
  INSERT INTO block_vector_generations(case_id, generation) VALUES (new.case_id, 1)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS block_vectors_generation_update AFTER UPDATE ON block_vectors BEGIN
  INSERT INTO block_vector_generations(case_id, generation) VALUES (old.case_id, 1)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
  INSERT INTO block_vector_generations(case_id, generation) VALUES (new.case_id, 1)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS block_vectors_generation_delete AFTER DELETE ON block_vectors BEGIN
  INSERT INTO block_vector_generations(case_id, generation) VALUES (old.case_id, 1)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS blocks_vector_generation_insert AFTER INSERT ON blocks BEGIN
  INSERT INTO block_vector_generations(case_id, generation)
    SELECT case_id, 1 FROM block_vectors WHERE block_id IN (new.id)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS blocks_vector_generation_update AFTER UPDATE OF id, doc_id, section_key, content_text ON blocks BEGIN
  INSERT INTO block_vector_generations(case_id, generation)
    SELECT case_id, 1 FROM block_vectors WHERE block_id IN (old.id, new.id)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
END;
-- Before the block goes, while its vectors (removed with it) are still there.
CREATE TRIGGER IF NOT EXISTS blocks_vector_generation_delete BEFORE DELETE ON blocks BEGIN
  INSERT INTO block_vector_generations(case_id, generation)
    SELECT case_id, 1 FROM block_vectors WHERE block_id IN (old.id)
    ON CONFLICT(case_id) DO UPDATE SET generation = generation + 1;
END;
-- Which of a project's vector rows changed at which of its counts, so that a copy of the vectors
-- made at one count is brought up to date row by row: every change with a count at or above the
-- project's floor is listed (no floor: every change). Kept in count order, so that a write adds at
-- the end and a reader reads only what came after its copy; entries below the floor are removed.
CREATE TABLE IF NOT EXISTS block_vector_changes (
  case_id TEXT NOT NULL,
  generation INTEGER NOT NULL,
  vector_rowid INTEGER NOT NULL,
  PRIMARY KEY (case_id, generation, vector_rowid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS block_vector_change_floors (
  case_id TEXT PRIMARY KEY,
  generation INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS block_vectors_change_insert AFTER INSERT ON block_vectors BEGIN
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    VALUES (new.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = new.case_id), 0), new.rowid) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS block_vectors_change_update AFTER UPDATE ON block_vectors BEGIN
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    VALUES (old.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = old.case_id), 0), old.rowid) ON CONFLICT DO NOTHING;
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    VALUES (new.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = new.case_id), 0), new.rowid) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS block_vectors_change_delete AFTER DELETE ON block_vectors BEGIN
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    VALUES (old.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = old.case_id), 0), old.rowid) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS blocks_vector_change_insert AFTER INSERT ON blocks BEGIN
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    SELECT bv.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = bv.case_id), 0), bv.rowid FROM block_vectors bv WHERE bv.block_id IN (new.id) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS blocks_vector_change_update AFTER UPDATE OF id, doc_id, section_key, content_text ON blocks BEGIN
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    SELECT bv.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = bv.case_id), 0), bv.rowid FROM block_vectors bv WHERE bv.block_id IN (old.id, new.id) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS blocks_vector_change_delete BEFORE DELETE ON blocks BEGIN
  INSERT INTO block_vector_changes(case_id, generation, vector_rowid)
    SELECT bv.case_id, COALESCE((SELECT g.generation FROM block_vector_generations g WHERE g.case_id = bv.case_id), 0), bv.rowid FROM block_vectors bv WHERE bv.block_id IN (old.id) ON CONFLICT DO NOTHING;
END;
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
-- The numbered forms of a redaction entry met by exports (other spellings than its own text);
-- a form keeps its number, so every export writes the same token for it.
CREATE TABLE IF NOT EXISTS case_redaction_forms (
  entry_id TEXT NOT NULL REFERENCES case_redaction_entries(id) ON DELETE CASCADE,
  form_no INTEGER NOT NULL CHECK (form_no > 0),
  form_text TEXT NOT NULL,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (entry_id, form_no),
  UNIQUE (entry_id, form_text)
);
-- The tokens a redaction entry had before a change of its category gave it one of the new
-- category's label: a bundle exported before the change still restores, and no later entry of the
-- project draws them.
CREATE TABLE IF NOT EXISTS case_redaction_former_tokens (
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  entry_id TEXT NOT NULL REFERENCES case_redaction_entries(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  replaced_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (case_id, token)
);
CREATE INDEX IF NOT EXISTS idx_redaction_former_entry ON case_redaction_former_tokens(entry_id);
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
-- Where a project's source folder was moved from and to (relocate_case_source_dir), in the order
-- of the moves: a file queued for import, or left by an interrupted import, under an old folder is
-- read from the same place in the folder the project moved to.
CREATE TABLE IF NOT EXISTS case_folder_moves (
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  old_dir TEXT NOT NULL,
  new_dir TEXT NOT NULL,
  moved_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_case_folder_moves_case ON case_folder_moves(case_id);
-- What the last import of a project's file left for the user to see to: it failed, it was stored
-- without its content, or it left pages to review. Kept in the vault (every window and core reads
-- it) until the user dismisses the project's outcomes or the file is imported again cleanly.
CREATE TABLE IF NOT EXISTS case_import_outcomes (
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  pdf_path TEXT NOT NULL,
  file_name TEXT NOT NULL DEFAULT '',
  pages TEXT,
  state TEXT NOT NULL DEFAULT 'failed',
  failure_code TEXT NOT NULL DEFAULT '',
  error_kind TEXT NOT NULL DEFAULT '',
  error_fields_json TEXT NOT NULL DEFAULT '{}',
  message TEXT NOT NULL DEFAULT '',
  quality_json TEXT NOT NULL DEFAULT '',
  final_note_json TEXT NOT NULL DEFAULT '',
  job_id TEXT NOT NULL DEFAULT '',
  ended_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (case_id, pdf_path)
);
CREATE TABLE IF NOT EXISTS case_semantic_plans (
  case_id TEXT PRIMARY KEY REFERENCES cases(id) ON DELETE CASCADE,
  instruction TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL DEFAULT 'rules',
  custom_folders_json TEXT NOT NULL DEFAULT '[]',
  plan_json TEXT NOT NULL DEFAULT '{}',
  total_tokens INTEGER NOT NULL DEFAULT 0,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
