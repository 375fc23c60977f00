/*
 * Lists a case's verification items by handing the status, category and document filters to the
 * review queue, with the state's database path.
 */
#include "app/verification_commands.h"

#include "review/verification_queue.h"

namespace app::verification_cmds {

common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    state::AppState& state, const ListPendingVerificationsArgs& args) {
  return ::review::list_pending_verifications(state.get_db_path(), args.case_id, args.status,
                                              args.category, args.doc_id);
}

}  // namespace app::verification_cmds
