// Handlers of evidence search and of the embedding index (status and rebuild).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "search/embedding_rebuild.h"
#include "search/embedding_status.h"
#include "search/evidence_search.h"
#include "search/text_match.h"
#include "state/app_state.h"

namespace app::search_cmds {

// Blocking pool. Refusals come in the interface's language (the settings' ui_lang). With an
// offset the reply is a window of the whole result; with a channel, a newer search of the same
// channel stops this one.
common::Result<search::SearchResponse> search_evidence(state::AppState& state,
                                                       const SearchEvidenceArgs& args);
// Synchronous: the query's words matched in short texts the interface shows, in the search form.
common::Result<search::TextsMatch> match_texts(state::AppState& state, const MatchTextsArgs& args);
// Synchronous; runs the one-time schema check first.
common::Result<search::EmbeddingStatus> get_embedding_status(state::AppState& state,
                                                             const GetEmbeddingStatusArgs& args);
// Blocking pool, for the whole run of the sidecar.
common::Result<search::RebuildEmbeddingsResult> rebuild_case_embeddings(
    state::AppState& state, const search::RebuildEmbeddingsRequest& req);

}  // namespace app::search_cmds
