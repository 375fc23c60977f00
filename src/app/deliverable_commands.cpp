/*
 * Passes each call on to the store function of the same name with the state's current database
 * path and returns its result unchanged. The leading :: matters: a bare deliverables:: here would
 * mean app::deliverables.
 */
#include "app/deliverable_commands.h"

namespace app::deliverables {

common::Result<std::vector<::deliverables::DeliverableRecord>> list_deliverables(
    state::AppState& state, const ListDeliverablesArgs& args) {
  return ::deliverables::list_deliverables(state.get_db_path(), args.case_id);
}

common::Result<::deliverables::DeliverableRecord> save_deliverable(
    state::AppState& state, const ::deliverables::SaveDeliverablePayload& payload) {
  return ::deliverables::save_deliverable(state.get_db_path(), payload);
}

common::Status delete_deliverable(state::AppState& state, const DeleteDeliverableArgs& args) {
  return ::deliverables::delete_deliverable(state.get_db_path(), args.id);
}

}  // namespace app::deliverables
