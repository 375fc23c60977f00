// The text indexes of block text: the trigram index blocks_fts and, beside it, the
// character-gram index blocks_grams (single characters and character bigrams, which give the
// candidate blocks for query words of one or two characters, as the trigram index cannot).
// core/schema.sql defines each: a virtual table with the view and the triggers named after it.
// A new database gets them from the whole schema; this brings them to databases that lack a part.
#pragma once

#include "common/result.h"
#include "db/sqlite.h"

namespace db {

// For each text index of which the database has `blocks` but not every part: creates the
// missing parts from the schema and builds the index from every existing block, all in one write
// transaction, so other connections see either the old state or a complete index and no block
// written meanwhile is missed. Does nothing otherwise. Errors are the engine's text.
common::Status ensure_block_text_indexes(Connection& conn);

// Whether the database holds the character-gram index.
common::Result<bool> has_block_grams(Connection& conn);

}  // namespace db
