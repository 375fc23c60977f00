// Checks of the text indexes of a test database against their definitions.
#pragma once

#include <string>

#include "db_test_env.h"

namespace db_test {

// Differences between the character-gram index and its definition (the view over `blocks`), as
// (term, block rowid) pairs that only one side has; empty when they agree.
inline std::string grams_differ_from_view(db::Connection& c) {
  exec(c, R"SQL(
    DROP TABLE IF EXISTS temp.grams_want; DROP TABLE IF EXISTS temp.grams_want_terms;
    DROP TABLE IF EXISTS temp.grams_have_terms;
    CREATE VIRTUAL TABLE temp.grams_want USING fts5(grams, content='', tokenize='ascii',
      detail='none', columnsize=0);
    INSERT INTO temp.grams_want(rowid, grams) SELECT block_rowid, grams FROM blocks_grams_text;
    CREATE VIRTUAL TABLE temp.grams_want_terms USING fts5vocab(temp, grams_want, instance);
    CREATE VIRTUAL TABLE temp.grams_have_terms USING fts5vocab(main, blocks_grams, instance);
  )SQL");
  return scalar(c, R"SQL(
    SELECT COALESCE(group_concat(side || ' ' || term || '@' || doc, ', '), '') FROM (
      SELECT 'missing' AS side, * FROM (SELECT term, doc FROM temp.grams_want_terms
                                        EXCEPT SELECT term, doc FROM temp.grams_have_terms)
      UNION ALL
      SELECT 'stale', * FROM (SELECT term, doc FROM temp.grams_have_terms
                              EXCEPT SELECT term, doc FROM temp.grams_want_terms)))SQL");
}

// Whether the trigram and character-gram indexes pass the engine's own checks ("" when they do,
// else the engine's text).
inline std::string text_index_faults(db::Connection& c) {
  for (const char* check :
       {"INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)",
        "INSERT INTO blocks_grams(blocks_grams) VALUES ('integrity-check')"}) {
    if (auto st = c.exec(check); !st) return st.error();
  }
  return "";
}

}  // namespace db_test
