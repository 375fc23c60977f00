// How far a project's text blocks are covered by vectors of the active embedding model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace search {

struct EmbeddingStatus {
  std::string case_id;
  std::optional<std::string> active_model;
  std::int64_t dimensions = 0;
  std::int64_t indexed_blocks = 0;
  std::int64_t total_blocks = 0;  // blocks whose text is not blank
};

common::OJson to_json(const EmbeddingStatus& s);

// The active model is the newest active one of the whole database, else the model of any
// vector of the project. Errors: the connection's, and the block count's.
common::Result<EmbeddingStatus> get_embedding_status(const std::filesystem::path& db_path,
                                                     const std::string& case_id);

}  // namespace search
