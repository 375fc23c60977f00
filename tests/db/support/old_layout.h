// The base schema as databases of earlier releases hold it: the sidecar's tables without any
// of the tables and columns that the core adds.
#pragma once

namespace db_test {

// The script creates a database from nothing: none of its statements has IF NOT EXISTS, so running
// it on a file that already holds one of these tables fails. It leaves out what other tests here
// rely on, such as cases.source_dir, case_deliverables and blocks_grams, which is the gap an
// upgrade has to fill. blocks_fts is an external-content index: it keeps only the terms, reads the
// text back from blocks by rowid, and no trigger here feeds it, so a row added to blocks can't be
// found until it is also written to the index. The REFERENCES clauses bite only on a connection
// with foreign keys turned on.
inline constexpr const char* kOldLayoutSql = R"SQL(
CREATE TABLE cases (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  case_number TEXT,
  security_level TEXT NOT NULL DEFAULT 'local_only',
  mcp_enabled INTEGER NOT NULL DEFAULT 0 CHECK (mcp_enabled IN (0, 1)),
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE raw_files (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  file_name TEXT,
  file_rel_path TEXT,
  file_hash TEXT,
  file_type TEXT,
  file_size INTEGER,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE documents (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  raw_file_id TEXT,
  doc_title TEXT NOT NULL DEFAULT '',
  doc_type TEXT,
  page_start INTEGER,
  page_end INTEGER,
  markdown_rel_path TEXT
);
CREATE TABLE pages (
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
  layout_overview TEXT
);
CREATE TABLE blocks (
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
  timestamp_end_ms INTEGER
);
CREATE VIRTUAL TABLE blocks_fts USING fts5(
  content_text, content='blocks', content_rowid='rowid', tokenize='trigram');
CREATE TABLE pending_verifications (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  doc_id TEXT,
  page_id TEXT,
  block_id TEXT,
  item_category TEXT NOT NULL,
  prompt_message TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  lawyer_note TEXT,
  verified_at TEXT
);
CREATE TABLE entities_persons (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  id_card_or_code TEXT,
  person_role TEXT,
  contact_info TEXT,
  first_seen_doc_id TEXT
);
CREATE TABLE entities_stamps (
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
CREATE TABLE entities_finance (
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
CREATE TABLE entities_events (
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
CREATE TABLE embedding_meta (
  model_id TEXT NOT NULL,
  dimensions INTEGER NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0 CHECK (is_active IN (0, 1)),
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)SQL";

}  // namespace db_test
