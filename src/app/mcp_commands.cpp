/*
 * Switches a project's access for outside AI clients and its redaction on or off in the database.
 * Access is weighed against the project's confidentiality level first, and a refusal carries that
 * level as a field as well as in its text.
 */
#include "app/mcp_commands.h"

#include "db/cases.h"
#include "db/connection.h"
#include "state/host_scope.h"

namespace app::mcp_cmds {

std::string_view error_kind_name(McpSwitchError kind) {
  switch (kind) {
    case McpSwitchError::kLevelRefused:
      return "mcp.level_refused";
  }
  return "";
}

common::Error mcp_level_refusal(std::string_view level) {
  return common::kinded_error(McpSwitchError::kLevelRefused,
                              "保密级别为「" + state::level_label(level) +
                                  "」的课题不可挂载到外部 AI（MCP）。\n" +
                                  state::level_detail_line(level),
                              {{"level", std::string(level)}});
}

common::Result<bool> toggle_case_mcp(state::AppState& state, const ToggleCaseMcpArgs& args) {
  const auto db_path = state.get_db_path();
  // Only switching on is checked, so access can be withdrawn at any level. When no level is found,
  // the request goes on and the database call decides the answer.
  if (args.enabled)
    if (auto level = db::get_case_security_level_opt(db_path, args.case_id);
        level && !db::level_admits_mcp(*level))
      return mcp_level_refusal(*level);
  return db::toggle_case_mcp(db_path, args.case_id, args.enabled);
}

common::Result<bool> toggle_case_mcp_redact(state::AppState& state,
                                            const ToggleCaseMcpRedactArgs& args) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) return st.failure();
  return db::toggle_case_mcp_redact(db_path, args.case_id, args.enabled);
}

}  // namespace app::mcp_cmds
