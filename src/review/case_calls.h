// The per-project sidecar calls that answer at once: the project profile, the correction of a
// wrongly transcribed term across the project, and the project's knowledge graph. Each answers
// the sidecar's JSON reply unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace review {

struct CorrectTermRequest {
  std::string case_id;
  std::string wrong_text;
  std::string correct_text;
};

struct GenerateCaseGraphRequest {
  std::string case_id;
  std::optional<bool> force;
  std::optional<std::string> thinking;  // "disabled" when absent
};

common::Result<CorrectTermRequest> read_correct_term_request(const common::Json& value);
common::Result<GenerateCaseGraphRequest> read_generate_case_graph_request(const common::Json& value);

// Refreshes the project's party attribution first when `needs_upgrade` says so (see
// upgrade_case_parties_if_needed), then runs `case-profile`. Failures: "读取课题档案要素失败: …"
// (the condensed standard error on a failed exit), "解析课题档案要素失败: {error} ({output})".
common::Result<common::Json> get_case_profile(state::AppState& state, const std::string& case_id,
                                              const std::function<bool()>& needs_upgrade);

// `correct-term` with {"correct_text", "wrong_text"} on standard input. Failures:
// "启动全局纠错失败: …", "等待全局纠错失败: …", "执行全局纠错失败: {standard error}",
// "解析全局纠错结果失败: {error} ({output})".
common::Result<common::Json> correct_case_term(state::AppState& state,
                                               const CorrectTermRequest& request);

// Finds the project ("研究课题不存在: {id}"), resolves its "llm" endpoint, and runs `case-graph`
// with {"options": {"thinking"}, "vlm": endpoint} (and --force last when asked). Failures:
// "启动关系图生成失败: …", "等待关系图生成失败: …", "生成课题知识关系图失败: {standard error}",
// "解析课题知识关系图失败: {error} ({output})".
common::Result<common::Json> generate_case_graph(state::AppState& state,
                                                 const GenerateCaseGraphRequest& request);

}  // namespace review
