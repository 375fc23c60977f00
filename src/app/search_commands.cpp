/*
 * Runs evidence search, text matching and the embedding commands against the shared state. A
 * search registers on a named channel, runs once, may run again after the trigram index is
 * completed, and then leaves the channel. The embedding status makes sure of the schema first,
 * while matching texts needs no database path at all.
 */
#include "app/search_commands.h"

#include "db/block_grams.h"
#include "db/connection.h"

namespace app::search_cmds {

common::Result<search::SearchResponse> search_evidence(state::AppState& state,
                                                       const SearchEvidenceArgs& args) {
  search::SearchControl control;
  control.offset = args.offset;
  control.lang = state.ui_lang();
  // A missing channel becomes the empty name, and the same name must reach both begin and end.
  const std::string name = args.channel.value_or("");
  auto& channels = search::SearchChannels::instance();
  // The stop value has to be in control before the first search, since both attempts read it from
  // there.
  control.stop = channels.begin(name);
  const auto db_path = state.get_db_path();
  // Captures by reference and is called only within this function, so the retry repeats the same
  // query with the same control.
  const auto search = [&] {
    return search::search_evidence(db_path,
                                   {.case_id = args.case_id,
                                    .query = args.query,
                                    .mode = args.mode,
                                    .doc_id = args.doc_id,
                                    .section_key = args.section_key,
                                    .limit = args.limit},
                                   control);
  };
  auto out = search();
  // A project whose trigram index was removed has none until its rebuild ends: the search waits
  // for that (helping it on), then answers from the whole index.
  if (!out) {
    // Reached after any failed search, whatever its cause. Only a successful call that answers
    // true leads to a retry; if it fails or answers false, the first failure stays in out. A retry
    // replaces out even when it fails too.
    auto finished = db::finish_missing_trigram_index(db_path);
    if (finished && *finished) out = search();
  }
  // Comes after the possible retry, so the channel stays registered through both attempts; an
  // early return added above would skip this.
  channels.end(name, control.stop);
  return out;
}

common::Result<search::TextsMatch> match_texts(state::AppState& state, const MatchTextsArgs& args) {
  // Works on the texts carried in args, with the interface language as the only thing taken from
  // the state.
  return search::match_texts(args.query, args.texts, state.ui_lang());
}

common::Result<search::EmbeddingStatus> get_embedding_status(state::AppState& state,
                                                             const GetEmbeddingStatusArgs& args) {
  const auto db_path = state.get_db_path();
  // Returns the schema failure before the status is looked up.
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return search::get_embedding_status(db_path, args.case_id);
}

common::Result<search::RebuildEmbeddingsResult> rebuild_case_embeddings(
    state::AppState& state, const search::RebuildEmbeddingsRequest& req) {
  // Passes the whole state on, where the status query needs only a path and a case id.
  return search::rebuild_case_embeddings(state, req);
}

}  // namespace app::search_cmds
