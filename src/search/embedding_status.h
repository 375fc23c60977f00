// How far a project's text blocks are covered by vectors of the active embedding model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace search {

struct EmbeddingStatus {
  std::string case_id;
  std::optional<std::string> active_model;
  std::int64_t dimensions = 0;
  std::int64_t indexed_blocks = 0;
  std::int64_t total_blocks = 0;  // blocks whose text is not blank
  // Vectors of the active model whose block text has changed (or gone blank) since they were
  // made: the index no longer describes those blocks until it is rebuilt.
  std::int64_t stale_blocks = 0;
};

// The digest a vector is stored with (block_vectors.content_hash, written by the embed verb):
// SHA-256 of the model id, a line feed and the block text, in lower-case hexadecimal. A vector
// whose digest differs from its block's current one is stale and is not searched.
std::string vector_content_digest(std::string_view model_id, std::string_view text);

common::OJson to_json(const EmbeddingStatus& s);

// The active model is the newest active one of the whole database, else the model of any
// vector of the project. Errors: the connection's, and the block count's.
common::Result<EmbeddingStatus> get_embedding_status(const std::filesystem::path& db_path,
                                                     const std::string& case_id);

}  // namespace search
