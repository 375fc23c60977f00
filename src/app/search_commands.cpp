#include "app/search_commands.h"

#include "db/connection.h"

namespace app::search_cmds {

common::Result<search::SearchResponse> search_evidence(
    state::AppState& state, const std::string& case_id, const std::string& query,
    const std::optional<std::string>& mode, const std::optional<std::string>& doc_id,
    const std::optional<std::string>& section_key, const std::optional<std::int64_t>& limit,
    const std::optional<std::int64_t>& offset, const std::optional<std::string>& channel) {
  search::SearchControl control;
  control.offset = offset;
  control.lang = state.get_settings().ui_lang;
  const std::string name = channel.value_or("");
  auto& channels = search::SearchChannels::instance();
  control.stop = channels.begin(name);
  auto out = search::search_evidence(state.get_db_path(), case_id, query, mode, doc_id, section_key,
                                     limit, control);
  channels.end(name, control.stop);
  return out;
}

common::Result<search::EmbeddingStatus> get_embedding_status(state::AppState& state,
                                                             const std::string& case_id) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return search::get_embedding_status(db_path, case_id);
}

common::Result<search::RebuildEmbeddingsResult> rebuild_case_embeddings(
    state::AppState& state, const search::RebuildEmbeddingsRequest& req) {
  return search::rebuild_case_embeddings(state, req);
}

}  // namespace app::search_cmds
