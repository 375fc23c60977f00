/*
 * Passes the status and lawyer's note for one verification item to the database layer and answers
 * the item that comes back.
 */
#include "app/review_commands.h"

namespace app::review {

common::Result<db::PendingItem> update_pending_verification(
    state::AppState& state, const UpdatePendingVerificationArgs& args) {
  return db::update_pending_verification(state.get_db_path(), args.id, args.status,
                                         args.lawyer_note);
}

}  // namespace app::review
