-- The text index of a project made by the first releases: one trigram index over the block text
-- itself, kept by triggers on blocks, before the search form and the character-gram index
-- existed. The tests put it in place of the current text indexes (and build it from the blocks).
DROP TRIGGER IF EXISTS blocks_search_after_insert;
DROP TRIGGER IF EXISTS blocks_search_after_delete;
DROP TRIGGER IF EXISTS blocks_search_after_update;
DROP VIEW IF EXISTS blocks_grams_text;
DROP TABLE IF EXISTS blocks_grams;
DROP TABLE IF EXISTS blocks_fts;
DROP TABLE IF EXISTS blocks_search;
CREATE VIRTUAL TABLE blocks_fts USING fts5(
  content_text, content='blocks', content_rowid='rowid', tokenize='trigram');
CREATE TRIGGER blocks_fts_after_insert AFTER INSERT ON blocks BEGIN
  INSERT INTO blocks_fts(rowid, content_text) VALUES (new.rowid, new.content_text);
END;
CREATE TRIGGER blocks_fts_after_delete AFTER DELETE ON blocks BEGIN
  INSERT INTO blocks_fts(blocks_fts, rowid, content_text) VALUES ('delete', old.rowid, old.content_text);
END;
CREATE TRIGGER blocks_fts_after_update AFTER UPDATE ON blocks BEGIN
  INSERT INTO blocks_fts(blocks_fts, rowid, content_text) VALUES ('delete', old.rowid, old.content_text);
  INSERT INTO blocks_fts(rowid, content_text) VALUES (new.rowid, new.content_text);
END;
INSERT INTO blocks_fts(blocks_fts) VALUES ('rebuild');
