// The case analysis job: the sidecar's project-wide `extract` and `analyze` stages run one
// after another on a thread of their own, reported step by step as "analysis-event" events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"
#include "state/endpoint.h"

namespace review {

inline constexpr std::string_view kAnalysisEvent = "analysis-event";

struct AnalysisRequest {
  std::string case_id;
  std::string action;  // "extract_rules", "analyze_rules", "extract_llm", "analyze_llm",
                       // "full_ai_audit"
  std::optional<std::string> thinking;  // "disabled" when absent
};

common::Result<AnalysisRequest> read_analysis_request(const common::Json& value);

struct AnalysisProgressEvent {
  std::string job_id;
  std::string case_id;
  std::string action;
  std::string stage;  // "running", "completed", "failed", "cancelled"
  std::string message;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> total_tokens;
  // The kind of a "failed" or "cancelled" end, with its fields: sent as "error_kind" and
  // "error_fields" only when there is one.
  common::ErrorKind error_kind;
};

// The kinds of the analysis job's own refusals and ends, which the interface words.
enum class AnalysisError {
  kUnsupportedAction,  // "action": not one of the five actions
  kFailed,             // "detail": what a stage said as it failed, as it came
  kCancelled,          // the job was stopped by the user
};
std::string_view error_kind_name(AnalysisError kind);
// The failure of `kind`, its Chinese text made from `fields`.
common::Error analysis_error(AnalysisError kind, common::ErrorFields fields = {});

common::OJson to_json(const AnalysisProgressEvent& e);

// The configuration of the model-backed stages: the project, its confidentiality level, the
// endpoint under "vlm" and the options (thinking; workers, at most 5).
common::Json analysis_config(const std::string& case_id, const std::string& security_level,
                             const state::ResolvedEndpoint& endpoint, const std::string& thinking,
                             std::uint32_t workers);

// Checks the action ("不支持的分析动作: {action}"), finds the project ("研究课题不存在: {id}"),
// resolves the "llm" endpoint for a model-backed action (the resolver's text), registers the
// job and starts its thread; answers the job id ("anm_" and ten hexadecimal digits). `app`
// must outlive the job.
common::Result<std::string> spawn_case_analysis(common::EventSink& app, state::AppState& state,
                                                const AnalysisRequest& request);

}  // namespace review
