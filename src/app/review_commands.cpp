#include "app/review_commands.h"

namespace app::review {

common::Result<db::PendingItem> update_pending_verification(
    state::AppState& state, const UpdatePendingVerificationArgs& args) {
  const std::string& id = args.id;
  const std::string& status = args.status;
  const std::optional<std::string>& lawyer_note = args.lawyer_note;
  return db::update_pending_verification(state.get_db_path(), id, status, lawyer_note);
}

}  // namespace app::review
