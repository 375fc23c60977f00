#include "app/deliverable_commands.h"

namespace app::deliverables {

common::Result<std::vector<db::DeliverableRecord>> list_deliverables(state::AppState& state,
                                                                     const std::string& case_id) {
  return db::list_deliverables(state.get_db_path(), case_id);
}

common::Result<db::DeliverableRecord> save_deliverable(state::AppState& state,
                                                       const db::SaveDeliverablePayload& payload) {
  return db::save_deliverable(state.get_db_path(), payload);
}

common::Status delete_deliverable(state::AppState& state, const std::string& id) {
  return db::delete_deliverable(state.get_db_path(), id);
}

}  // namespace app::deliverables
