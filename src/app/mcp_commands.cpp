#include "app/mcp_commands.h"

#include "db/cases.h"
#include "db/connection.h"
#include "mcp/install.h"

namespace app::mcp_cmds {

mcp::McpBundleInfo get_mcp_client_configs(state::AppState& state) {
  return mcp::get_mcp_client_configs(state);
}

common::Result<std::string> install_mcp_config(state::AppState& state, const std::string& id) {
  return mcp::install_mcp_config(state, id);
}

common::Result<std::string> uninstall_mcp_config(state::AppState& state, const std::string& id) {
  return mcp::uninstall_mcp_config(state, id);
}

common::OJson install_all_detected_mcp_configs(state::AppState& state) {
  return mcp::install_all_detected_mcp_configs(state);
}

mcp::McpHttpStatus get_mcp_http_status(state::AppState& state) {
  return mcp::get_mcp_http_status(state);
}

common::Result<mcp::McpHttpStatus> start_mcp_http_server(state::AppState& state, std::uint16_t port,
                                                         bool allow_lan) {
  return mcp::start_mcp_http_server(state, port, allow_lan);
}

mcp::McpHttpStatus stop_mcp_http_server(state::AppState& state) {
  return mcp::stop_mcp_http_server(state);
}

common::Result<mcp::McpHttpStatus> rotate_mcp_http_token(state::AppState& state) {
  return mcp::rotate_mcp_http_token(state);
}

mcp::McpSelfCheckResult test_mcp_server(state::AppState& state) {
  return mcp::test_mcp_server(state);
}

common::Result<bool> toggle_case_mcp(state::AppState& state, const std::string& case_id,
                                     bool enabled) {
  const auto db_path = state.get_db_path();
  if (enabled && db::get_case_security_level_opt(db_path, case_id) == "local_only")
    return common::Error{kLocalOnlyRefused};
  return db::toggle_case_mcp(db_path, case_id, enabled);
}

common::Result<bool> toggle_case_mcp_redact(state::AppState& state, const std::string& case_id,
                                            bool enabled) {
  const auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st)
    return common::Error{st.error()};
  return db::toggle_case_mcp_redact(db_path, case_id, enabled);
}

}  // namespace app::mcp_cmds
