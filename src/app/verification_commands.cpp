#include "app/verification_commands.h"

#include "review/verification_queue.h"

namespace app::verification_cmds {

common::Result<std::vector<db::PendingItem>> list_pending_verifications(
    state::AppState& state, const ListPendingVerificationsArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<std::string>& status = args.status;
  const std::optional<std::string>& category = args.category;
  const std::optional<std::string>& doc_id = args.doc_id;
  return ::review::list_pending_verifications(state.get_db_path(), case_id, status, category,
                                              doc_id);
}

}  // namespace app::verification_cmds
