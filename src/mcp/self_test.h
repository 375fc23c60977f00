// The self-test: the stdio server started exactly as outside clients start it, a short
// conversation, and what it said about itself, its tools and the projects it exposes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace state {
class AppState;
}

namespace mcp {

struct McpAuthorizedCase {
  std::string id;
  std::string name;
  std::int64_t doc_count = 0;
  std::int64_t page_count = 0;
  bool mcp_redact = false;
  std::int64_t redaction_rules_count = 0;
  std::string redaction_status = "off";
};

struct McpSelfCheckResult {
  bool ok = false;
  std::string protocol_version;
  std::string server_name;
  std::string server_version;
  std::uint64_t tools_count = 0;
  std::vector<std::string> tool_names;
  std::vector<McpAuthorizedCase> authorized_cases;
  std::uint64_t total_cases_in_db = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;
};

common::OJson to_json(const McpSelfCheckResult& r);

// The four lines sent to the server.
std::string self_test_conversation();
// Reads the server's standard output; `error` is set when the answers do not pass.
McpSelfCheckResult evaluate_self_test_output(const std::string& stdout_text);

// Never fails: a failure is a result with ok false. Bounded: a server that has not ended 30 s
// after its input closed is killed with its process group.
McpSelfCheckResult test_mcp_server(const state::AppState& state,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace mcp
