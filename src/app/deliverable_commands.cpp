#include "app/deliverable_commands.h"

namespace app::deliverables {

common::Result<std::vector<::deliverables::DeliverableRecord>> list_deliverables(
    state::AppState& state, const ListDeliverablesArgs& args) {
  const std::string& case_id = args.case_id;
  return ::deliverables::list_deliverables(state.get_db_path(), case_id);
}

common::Result<::deliverables::DeliverableRecord> save_deliverable(
    state::AppState& state, const ::deliverables::SaveDeliverablePayload& payload) {
  return ::deliverables::save_deliverable(state.get_db_path(), payload);
}

common::Status delete_deliverable(state::AppState& state, const DeleteDeliverableArgs& args) {
  const std::string& id = args.id;
  return ::deliverables::delete_deliverable(state.get_db_path(), id);
}

}  // namespace app::deliverables
