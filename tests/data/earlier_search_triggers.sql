-- The search index's triggers as a project written before writers could give a block's search
-- form holds them: the tests of both sides put these in place of the current ones.
DROP TRIGGER blocks_search_after_insert;
DROP TRIGGER blocks_search_after_update;
DROP TRIGGER blocks_grams_after_insert;
CREATE TRIGGER blocks_search_after_insert AFTER INSERT ON blocks BEGIN
  DELETE FROM blocks_search WHERE block_rowid = new.rowid;
  INSERT INTO blocks_search(block_rowid, search_text, folded)
    VALUES (new.rowid, coalesce(new.content_text, ''), 0);
END;
CREATE TRIGGER blocks_search_after_update AFTER UPDATE ON blocks
  WHEN old.content_text IS NOT new.content_text OR old.rowid IS NOT new.rowid BEGIN
  DELETE FROM blocks_search WHERE block_rowid = old.rowid OR block_rowid = new.rowid;
  INSERT INTO blocks_search(block_rowid, search_text, folded)
    VALUES (new.rowid, coalesce(new.content_text, ''), 0);
END;
CREATE TRIGGER blocks_grams_after_insert AFTER INSERT ON blocks_search BEGIN
  INSERT INTO blocks_grams(rowid, grams)
    SELECT block_rowid, grams FROM blocks_grams_text WHERE block_rowid = new.block_rowid;
END;
