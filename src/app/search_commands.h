// Handlers of evidence search and of the embedding index (status and rebuild).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "search/embedding_rebuild.h"
#include "search/embedding_status.h"
#include "search/evidence_search.h"
#include "state/app_state.h"

namespace app::search_cmds {

// Blocking pool. Refusals come in the interface's language (the settings' ui_lang). With an
// offset the reply is a window of the whole result; with a channel, a newer search of the same
// channel stops this one. The arguments come by name, each field under its command key (the
// dispatch builds this with designated initializers, so a key out of this order does not compile).
struct SearchEvidenceArgs {
  std::string case_id;
  std::string query;
  std::optional<std::string> mode;
  std::optional<std::string> doc_id;
  std::optional<std::string> section_key;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> channel;
};
common::Result<search::SearchResponse> search_evidence(state::AppState& state,
                                                       const SearchEvidenceArgs& args);
// Synchronous; runs the one-time schema check first.
common::Result<search::EmbeddingStatus> get_embedding_status(state::AppState& state,
                                                             const std::string& case_id);
// Blocking pool, for the whole run of the sidecar.
common::Result<search::RebuildEmbeddingsResult> rebuild_case_embeddings(
    state::AppState& state, const search::RebuildEmbeddingsRequest& req);

}  // namespace app::search_cmds
