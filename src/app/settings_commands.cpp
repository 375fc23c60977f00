#include "app/settings_commands.h"

#include "app/background_fold.h"
#include "db/schema.h"
#include "edition/edition.h"
#include "importing/batch_import.h"

namespace app::settings {

state::PublicSettings get_settings(state::AppState& state) { return state.public_settings(); }

common::Result<state::PublicSettings> update_settings(state::AppState& state,
                                                      const state::UpdateSettingsPayload& payload) {
  auto view = state.update_settings(payload);
  if (!view.ok()) return view;
  // The full check runs on every successful update, at the database path now in force; its
  // result never fails the update (later database commands report a broken database).
  const auto db_path = state.get_db_path();
  (void)db::ensure_schema(db_path, state.vault_root());
  // The texts the check left unfolded (a database opened now may hold thousands) are folded in
  // the background, as at start-up.
  follow_database(db_path);
  return view;
}

void after_update_settings(shell::AppHandle& app, const state::PublicSettings& view) {
  // Every step takes its values from this call's view; none reads the settings again.
  app.set_main_window_title(
      std::string(edition::window_title_for_lang(edition::kBuildEdition, view.ui_lang)));
  app.sync_app_menu(view.advanced_mode, view.ui_lang);
  app.emit(kAdvancedModeChanged, advanced_mode_payload(view.advanced_mode));
  // The next batch's interpreter, for as many documents at a time as the settings now read.
  importing::prepare_batch_interpreter(app.app_state(), view.workers);
}

common::Result<state::PublicSettings> upsert_model_profile(
    state::AppState& state, const state::UpsertProfilePayload& payload) {
  return state.upsert_model_profile(payload);
}

common::Result<state::PublicSettings> select_model_profile(state::AppState& state,
                                                           const SelectModelProfileArgs& args) {
  return state.select_model_profile(args.profile_id);
}

common::Result<state::PublicSettings> delete_model_profile(state::AppState& state,
                                                           const DeleteModelProfileArgs& args) {
  return state.delete_model_profile(args.profile_id);
}

std::string advanced_mode_payload(bool advanced_mode) { return advanced_mode ? "true" : "false"; }

}  // namespace app::settings
