/*
 * Reads requests for two case operations and runs three sidecar commands, each as a single call
 * that waits for its JSON reply. The readers check the shape of the incoming JSON and name the
 * first bad field. The calls build a command, choose the words for each way it can fail and return
 * the parsed reply as it came. Texts and settings go in a JSON document beside the command, while
 * the case id is an argument.
 */
#include "review/case_calls.h"

#include "review/review_errors.h"
#include "sidecar/one_shot.h"

#include <utility>

#include "db/cases.h"
#include "review/party_refresh.h"
#include "sidecar/cli_call.h"
#include "state/json_read.h"

namespace review {
namespace {

// out is written only when the field exists and is a string.
common::Status read_text_field(const common::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return common::Error{"missing field `" + std::string(key) + "`"};
  auto text = state::read_json_string(*it, key);
  if (!text) return text.failure();
  out = std::move(*text);
  return common::ok_status();
}

}  // namespace

common::Result<CorrectTermRequest> read_correct_term_request(const common::Json& value) {
  if (!value.is_object()) return state::type_error(value, "struct CorrectTermRequest", "");
  CorrectTermRequest r;
  // Pairing each key with a pointer to its member lets one loop fill all three. The order decides
  // which fault is reported when there are several.
  for (auto [key, field] :
       {std::pair{"case_id", &r.case_id}, std::pair{"wrong_text", &r.wrong_text},
        std::pair{"correct_text", &r.correct_text}}) {
    if (auto st = read_text_field(value, key, *field); !st) return st.failure();
  }
  return r;
}

common::Result<GenerateCaseGraphRequest> read_generate_case_graph_request(
    const common::Json& value) {
  if (!value.is_object()) return state::type_error(value, "struct GenerateCaseGraphRequest", "");
  GenerateCaseGraphRequest r;
  if (auto st = read_text_field(value, "case_id", r.case_id); !st) return st.failure();
  // A null is treated like a missing key and leaves force empty, which generate_case_graph takes
  // as false.
  if (auto it = value.find("force"); it != value.end() && !it->is_null()) {
    auto b = state::read_json_bool(*it, "force");
    if (!b) return b.failure();
    r.force = *b;
  }
  if (auto it = value.find("thinking"); it != value.end() && !it->is_null()) {
    auto text = state::read_json_string(*it, "thinking");
    if (!text) return text.failure();
    r.thinking = std::move(*text);
  }
  return r;
}

common::Result<common::Json> get_case_profile(state::AppState& state, const std::string& case_id,
                                              const std::function<bool()>& needs_upgrade) {
  // Comes first so that the profile is read after any upgrade of the parties; no result of it is
  // examined here.
  upgrade_case_parties_if_needed(state, case_id, needs_upgrade);
  proc_util::Command cmd =
      sidecar::core_cli_command(state, {"case-profile", "--case-id=" + case_id});
  cmd.set_env("PYTHONPATH", state.vault_root().string());
  sidecar::CallMessages m;
  // The three ways the process can fail share one wording; only an unreadable reply has its own.
  m.start_failed = m.wait_failed = m.exit_failed = "读取课题档案要素失败";
  m.condense_stderr = true;
  m.bad_reply = "解析课题档案要素失败";
  auto profile = sidecar::run_json_call(std::move(cmd), m);
  // Every failure of the call gets this kind, a reply that cannot be parsed included.
  if (!profile) return sidecar::kinded_failure(ReviewErrorKind::kProfileFailed, profile.failure());
  return profile;
}

common::Result<common::Json> correct_case_term(state::AppState& state,
                                               const CorrectTermRequest& request) {
  proc_util::Command cmd =
      sidecar::core_cli_command(state, {"correct-term", "--case-id=" + request.case_id});
  common::Json doc{{"wrong_text", request.wrong_text}, {"correct_text", request.correct_text}};
  sidecar::CallMessages m;
  m.start_failed = "启动全局纠错失败";
  m.wait_failed = "等待全局纠错失败";
  m.exit_failed = "执行全局纠错失败";
  m.bad_reply = "解析全局纠错结果失败";
  return sidecar::run_json_call(std::move(cmd), sidecar::config_text(doc), m);
}

common::Result<common::Json> generate_case_graph(state::AppState& state,
                                                 const GenerateCaseGraphRequest& request) {
  // The project is needed for its security level, from which the endpoint is resolved; if either
  // step fails, no process starts.
  auto project = db::get_case(state.get_db_path(), request.case_id);
  if (!project) return project.failure();
  auto endpoint = state.resolve_endpoint(project->security_level, "llm");
  if (!endpoint) return endpoint.failure();
  common::Json doc{{"vlm", sidecar::endpoint_json(*endpoint)},
                   {"options", {{"thinking", request.thinking.value_or("disabled")}}}};
  std::vector<std::string> args{"case-graph", "--case-id=" + request.case_id, "--config-stdin"};
  // The flag is added only for an explicit true; false and absent give the same command.
  if (request.force.value_or(false)) args.emplace_back("--force");
  sidecar::CallMessages m;
  m.start_failed = "启动关系图生成失败";
  m.wait_failed = "等待关系图生成失败";
  m.exit_failed = "生成课题知识关系图失败";
  m.bad_reply = "解析课题知识关系图失败";
  auto graph =
      sidecar::run_json_call(sidecar::core_cli_command(state, args), sidecar::config_text(doc), m);
  // Only failures of the call itself become kGraphFailed; those of the project lookup and the
  // endpoint were returned unchanged above.
  if (!graph) return sidecar::kinded_failure(ReviewErrorKind::kGraphFailed, graph.failure());
  return graph;
}

}  // namespace review
