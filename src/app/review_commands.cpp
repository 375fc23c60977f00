#include "app/review_commands.h"

namespace app::review {

common::Result<db::PendingItem> update_pending_verification(
    state::AppState& state, const std::string& id, const std::string& status,
    const std::optional<std::string>& lawyer_note) {
  return db::update_pending_verification(state.get_db_path(), id, status, lawyer_note);
}

}  // namespace app::review
