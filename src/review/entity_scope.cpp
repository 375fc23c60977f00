/*
 * Stores a new entity scope for the chosen documents, then runs the parties-only extraction and
 * waits for it. The schema step comes first, so its failure leaves the scopes as they were. The
 * refresh slot, when obtained, is held from before the update until the extraction has ended.
 */
#include "review/entity_scope.h"

#include "review/review_errors.h"
#include "sidecar/one_shot.h"

#include "db/documents.h"
#include "db/schema.h"
#include "review/party_refresh.h"
#include "sidecar/cli_call.h"
#include "sidecar/python_error.h"
#include "state/text_util.h"

namespace review {

common::OJson to_json(const EntityScopeResult& r) {
  common::OJson j;
  j["updated"] = r.updated;
  return j;
}

common::Result<std::int64_t> set_document_entity_scope(state::AppState& state,
                                                       const std::string& case_id,
                                                       const std::vector<std::string>& doc_ids,
                                                       const std::string& status) {
  const auto db_path = state.get_db_path();
  if (auto s = db::ensure_schema(db_path, state.vault_root()); !s) return s.failure();

  // A refresh of the same project may be running: wait for it (twice at most), then go on with
  // or without the slot, which is released on every path out of here.
  auto slot = review::acquire_party_upgrade_slot(state, case_id);
  // The guard cannot be assigned, so a slot won at the second try is moved into an optional of its
  // own. Both live to the end of the function.
  std::optional<review::PartyUpgradeGuard> second;
  if (!slot) {
    if (auto again = review::acquire_party_upgrade_slot(state, case_id))
      second.emplace(std::move(*again));
  }

  auto updated = db::update_documents_entity_scope(db_path, case_id, doc_ids, status);
  if (!updated) return updated.failure();

  proc_util::Command cmd = sidecar::core_cli_command(
      state.python_path(), state.vault_root(), db_path,
      {"extract", "--case-id=" + case_id, "--mode=rules", "--parties-only", "--reconcile"},
      /*with_vault_root=*/false);
  // Python then writes its standard error as UTF-8, which is how it is decoded below.
  cmd.set_env("PYTHONUTF8", "1");
  cmd.set_env("PYTHONPATH", state.vault_root().string());
  cmd.in = proc_util::Stdio::kNull;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto out = proc_util::run(cmd);
  constexpr auto kind = ReviewErrorKind::kPartyRefreshFailed;
  if (!out)
    return sidecar::kinded_failure(
        kind, common::with_words(std::string(kPartyRefreshLabel) + ": ", out.failure()));
  if (!out->status.success())
    return sidecar::kinded_failure(kind, common::Error{sidecar::format_clean_python_error(
                                             kPartyRefreshLabel, state::utf8_lossy(out->err))});
  // This counts the documents matched, not the persons extracted. When the extraction fails the
  // caller gets an error, yet the new scopes stay stored.
  return *updated;
}

}  // namespace review
