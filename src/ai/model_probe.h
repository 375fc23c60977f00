// Testing a compute plan and discovering model servers, through the runtime's model probe
// (core/model_probe.py): the core resolves the URL and the key, writes one configuration
// document to the probe's standard input and answers the probe's JSON unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace ai {

struct TestProfileRequest {
  std::optional<std::string> profile_id;
  std::string base_url;
  std::optional<std::string> api_key;  // absent, blank or masked: the stored key
  std::string vlm_model;
  std::optional<std::string> llm_model;
  std::optional<bool> test_vision;  // none: true
};

common::Result<TestProfileRequest> read_test_profile_request(const common::Json& v);

// Whether two URLs have the same scheme, host and port (default ports filled in); false when
// either has none.
bool same_origin(std::string_view a, std::string_view b);

// The stored key of the plan, when `url` goes to that plan's own stored endpoint; else "".
std::string stored_key_for_url(const state::AppState& state, const std::string& profile_id,
                               std::string_view url);

bool is_managed_plan(const TestProfileRequest& req);

// The configuration of a test, with the endpoint resolved (managed plan: the account's gateway
// and token; else the typed key, or the plan's stored key for its own URL).
common::Result<common::Json> test_probe_config(const state::AppState& state,
                                               const TestProfileRequest& req);
common::Json discover_probe_config(const state::AppState& state,
                                   const std::optional<std::string>& custom_base_url,
                                   const std::optional<std::string>& profile_id);

// The kinds of the probe's own failures in the core, which the interface words.
enum class ModelProbeError {
  kScriptMissing,  // "path": the probe script is not where the install puts it
};
std::string_view error_kind_name(ModelProbeError kind);
common::Error model_probe_error(ModelProbeError kind, common::ErrorFields fields);

// Runs the probe once. Errors: ai.probe_script_missing ("未找到模型探测脚本: {path}"),
// "启动模型探测进程失败: …", "等待模型探测进程失败: …", "解析模型探测结果失败: {error} ({standard
// output})", "模型探测失败: {standard error}".
common::Result<common::OJson> run_model_probe(const state::AppState& state,
                                              const common::Json& config);

// The refusal of a custom address that is not an HTTP address with a host (a NUL character is
// named as such).
std::string invalid_endpoint_text(const std::string& url);

common::Result<common::OJson> test_model_profile(const state::AppState& state,
                                                 const TestProfileRequest& req);
// Refuses a custom address that is not an HTTP address (invalid_endpoint_text) before the probe.
common::Result<common::OJson> discover_local_models(
    const state::AppState& state, const std::optional<std::string>& custom_base_url,
    const std::optional<std::string>& profile_id);

}  // namespace ai
