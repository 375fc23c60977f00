// The character-gram index of block text (blocks_grams, beside the trigram index blocks_fts):
// single characters and character bigrams, which give the candidate blocks for query words of one
// or two characters, as the trigram index cannot. core/schema.sql creates it with a new database;
// this brings it to databases made before it existed.
#pragma once

#include "common/result.h"
#include "db/sqlite.h"

namespace db {

// When the database has `blocks` but not the index: creates the index, the view that defines its
// terms and the triggers that keep it in step, and fills it from every existing block, all in one
// write transaction, so other connections see either no index or a complete one and no block
// written meanwhile is missed. Does nothing otherwise. Errors are the engine's text.
common::Status ensure_block_grams(Connection& conn);

// Whether the database holds the index.
common::Result<bool> has_block_grams(Connection& conn);

}  // namespace db
