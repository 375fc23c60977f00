// A count of the changes to each project's stored vectors (block_vector_generations): triggers
// raise a project's generation whenever a row of its vectors is written or removed, and whenever
// a block with a vector changes its text, document or section, is removed or appears, so that a
// copy of the vectors made at one generation is known to be current while the generation holds,
// whatever else the database's writers change.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "db/sqlite.h"

namespace db {

// When the database has `block_vectors` and `blocks` but not the counter or any of its triggers:
// creates what is missing in one write transaction, and starts every project's generation again
// (changes made meanwhile were not counted). Does nothing otherwise. Errors are the engine's
// text.
common::Status ensure_vector_generations(Connection& conn);

// The statement that reads one project's generation (?1: the project's id; no row: 0): NULL
// while a trigger is missing, an error when the database has no counter.
common::Result<Statement> prepare_vector_generation(Connection& conn);

}  // namespace db
