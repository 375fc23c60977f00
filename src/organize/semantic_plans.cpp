/*
 * Turns semantic organisation requests into runs of the sidecar process and its answers into JSON
 * results. Proposal, apply and export each build a configuration document with the defaults filled
 * in and hand it to run_organize_call together with the messages for that call's failures. Reading
 * the saved plan spawns the process directly instead, because there a failed run is an ordinary
 * answer and not an error. The functions keep no state between calls; what links them is the case
 * id passed on each command line.
 */
#include "organize/semantic_plans.h"
#include "common/json_parse.h"

#include "organize/organize_call.h"
#include "proc_util/process.h"
#include "state/text_util.h"

namespace organize {

namespace {

using common::Json;

// An absent value goes out as an explicit null, so the receiver can tell it from an empty string.
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The shared answer for a failed sidecar run and for output that does not parse, so callers find
// the key "plan" in both cases.
Json no_plan() { return Json{{"plan", nullptr}}; }

}  // namespace

// The mode decides how a missing model is met: "rules" never looks for one, "llm" fails without
// one, and every other value, "auto" included, falls back to the rules.
common::Result<Json> propose_semantic_organization(const state::AppState& app,
                                                   const ProposeSemanticOrganizeRequest& req) {
  const std::string mode = req.mode.value_or("auto");
  Json doc = {{"mode", mode},
              {"instruction", req.instruction.value_or("")},
              {"profile", text_or_null(req.profile)},
              {"lang", req.lang.value_or("zh")},
              {"side", text_or_null(req.side)},
              {"minimal", req.minimal.value_or(false)},
              // the summary, badges and notes the rules write (the folders are named in `lang`)
              {"ui_lang", app.ui_lang()}};
  std::string secret;
  // With "rules" the project is not looked up here, so neither an unknown case id nor an
  // unresolved endpoint can stop the call at this point.
  if (mode != "rules") {
    auto project = db::get_case(app.get_db_path(), req.case_id);
    if (!project) return project.failure();
    // The endpoint depends on the project's security level, which is why the project has to be
    // read first.
    auto endpoint = app.resolve_endpoint(project->security_level, "llm");
    if (endpoint) {
      doc["vlm"] = sidecar::endpoint_json(*endpoint);
      doc["options"] = {{"thinking", req.thinking.value_or("disabled")}};
      // Stays empty when the rules make the plan; only a resolved endpoint supplies a key.
      secret = endpoint->api_key;
    } else if (mode == "llm") {
      return endpoint.failure();
    } else {
      // Overwrites the mode set above, so the sidecar is told "rules" and gets neither "vlm" nor
      // "options".
      doc["mode"] = "rules";
    }
  }
  sidecar::CallMessages m{"启动文件语义理解整理失败",
                          "等待文件语义理解整理失败",
                          failed_words(OrganizeError::kSemanticPlanFailed),
                          false,
                          "解析语义整理方案失败",
                          true};
  return run_organize_call(
      app, OrganizeError::kSemanticPlanFailed,
      {"semantic-organize-propose", "--case-id=" + req.case_id, "--config-stdin"},
      sidecar::config_text(doc), m, secret);
}

// Two kinds of outcome are kept apart: failing to start or to finish the process is an error,
// while a process that ran but gave nothing usable answers a null plan.
common::Result<Json> get_saved_semantic_plan(const state::AppState& app,
                                             const GetSavedSemanticPlanArgs& args) {
  proc_util::Command c =
      sidecar::core_cli_command(app, {"semantic-organize-saved", "--case-id=" + args.case_id});
  // This command takes no configuration, so its input is empty; its output is piped to be parsed
  // below.
  c.in = proc_util::Stdio::kNull;
  c.out = proc_util::Stdio::kPipe;
  c.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(c);
  if (!child) return sidecar::start_failed("读取语义整理预案失败", child.failure());
  auto out = proc_util::finish(*child);
  if (!out) return common::with_words("读取语义整理预案失败: ", out.failure());
  // The exit status is tested before the output is parsed, so text printed by a failed run is not
  // taken for a plan.
  if (!out->status.success()) return no_plan();
  try {
    // Undecodable bytes are dealt with before trimming and parsing. Text that still is not JSON
    // throws, and the handler turns that into a null plan.
    return common::parse_json(state::trim_ws(state::utf8_lossy(out->out)));
  } catch (const std::exception&) {
    return no_plan();
  }
}

common::Result<Json> apply_semantic_organization(const state::AppState& app,
                                                 const ApplySemanticOrganizeRequest& req) {
  // The defaults are settled here, so the sidecar receives a definite true or false for each flag.
  // A request with only `items` renames, keeps the standard folders locked and uses no custom
  // folders.
  Json doc = {{"items", req.items},
              {"apply_renames", req.apply_renames.value_or(true)},
              {"lock_standard_folders", req.lock_standard_folders.value_or(true)},
              {"use_custom_folders", req.use_custom_folders.value_or(false)}};
  sidecar::CallMessages m{"启动语义整理写库失败",
                          "等待语义整理写库失败",
                          failed_words(OrganizeError::kSemanticApplyFailed),
                          false,
                          "解析语义整理写库结果失败",
                          false};
  return run_organize_call(app, OrganizeError::kSemanticApplyFailed,
                           {"semantic-organize-apply", "--case-id=" + req.case_id},
                           sidecar::config_text(doc), m);
}

common::Result<Json> export_semantic_folders(const state::AppState& app,
                                             const ExportSemanticFoldersRequest& req) {
  // Built before the folder check because that check reports with the same `exit_failed` words as
  // the run itself.
  sidecar::CallMessages m{"启动自定义语义目录导出失败",
                          "等待自定义语义目录导出失败",
                          failed_words(OrganizeError::kSemanticExportFailed),
                          false,
                          "解析自定义语义目录导出结果失败",
                          false};
  // An unsuitable target is refused before any process is started.
  if (auto ok = check_target_dir(req.target_dir, m.exit_failed); !ok) {
    return ok.failure();
  }
  Json doc = {{"custom_folders", req.custom_folders},
              {"items", req.items},
              {"plan_summary", req.plan_summary.value_or("")},
              {"instruction", req.instruction.value_or("")},
              {"include_source", req.include_source.value_or(true)},
              // the notes file's name and heading, the fallback folder and file names
              {"ui_lang", app.ui_lang()}};
  return run_organize_call(app, OrganizeError::kSemanticExportFailed,
                           {"semantic-organize-export", "--case-id=" + req.case_id,
                            "--target-dir=" + req.target_dir, "--config-stdin"},
                           sidecar::config_text(doc), m);
}

}  // namespace organize
