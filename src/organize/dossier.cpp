/*
 * Runs three dossier steps, each as one sidecar process: finding catalogs, proposing an
 * organization and applying one. Each function builds a JSON document for standard input, a set of
 * failure messages and a command line, then returns what run_organize_call answers. The proposal
 * in model mode first needs the project row and an endpoint, and a failure of either ends the call
 * before a process starts.
 */
#include "organize/dossier.h"

#include "organize/organize_call.h"

namespace organize {

namespace {

using common::Json;

// An absent list becomes null while an empty one stays [], so the two remain distinct in the
// document.
Json ids_or_null(const std::optional<std::vector<std::string>>& ids) {
  return ids ? Json(*ids) : Json(nullptr);
}

}  // namespace

common::Result<Json> detect_dossier_catalogs(const state::AppState& app,
                                             const DetectCatalogsRequest& req) {
  Json doc = {{"doc_ids", ids_or_null(req.doc_ids)}};
  // Positional values in the order filing_messages spells out by name: start, wait, exit,
  // condense_stderr, bad reply, quote_stdout. Two swapped texts would still compile.
  sidecar::CallMessages m{"启动目录/题录检测失败",
                          "等待目录/题录检测失败",
                          failed_words(OrganizeError::kCatalogsFailed),
                          false,
                          "解析目录/题录检测结果失败",
                          true};
  return run_organize_call(app, OrganizeError::kCatalogsFailed,
                           {"organize-catalogs", "--case-id=" + req.case_id, "--config-stdin"},
                           sidecar::config_text(doc), m);
}

common::Result<Json> propose_dossier_organization(const state::AppState& app,
                                                  const ProposeOrganizeRequest& req) {
  // The match is exact: "LLM" gives false here, skips the endpoint lookup and is sent as
  // --mode=rules.
  const bool llm = req.mode == "llm";
  Json doc = {{"doc_ids", ids_or_null(req.doc_ids)},
              {"use_catalog", req.use_catalog.value_or(false)},
              {"catalog_ids", ids_or_null(req.catalog_ids)},
              {"split_granularity", req.split_granularity.value_or("document")},
              {"explicit_party", req.explicit_party.value_or("")}};
  // Stays empty in rules mode, where mask_secret then returns error texts unchanged. In model mode
  // it holds the endpoint's key, so that a failure message can't repeat it.
  std::string secret;
  if (llm) {
    auto project = db::get_case(app.get_db_path(), req.case_id);
    if (!project) return project.failure();
    auto endpoint = app.resolve_endpoint(project->security_level, "llm");
    if (!endpoint) return endpoint.failure();
    doc["vlm"] = sidecar::endpoint_json(*endpoint);
    doc["options"] = {{"thinking", req.thinking.value_or("disabled")}};
    secret = endpoint->api_key;
  }
  sidecar::CallMessages m{"启动文献整理分析失败",
                          "等待文献整理分析失败",
                          failed_words(OrganizeError::kPlanFailed),
                          false,
                          "解析整理方案失败",
                          true};
  return run_organize_call(app, OrganizeError::kPlanFailed,
                           {"organize-propose", "--case-id=" + req.case_id,
                            std::string("--mode=") + (llm ? "llm" : "rules"),
                            // the rules' rationale in the interface's language
                            "--ui-lang=" + app.ui_lang(), "--config-stdin"},
                           sidecar::config_text(doc), m, secret);
}

common::Result<Json> apply_dossier_organization(const state::AppState& app,
                                                const ApplyOrganizeRequest& req) {
  common::OJson groups = common::OJson::array();
  for (const auto& g : req.groups) groups.push_back(to_json(g));
  common::OJson doc = {{"groups", std::move(groups)}};
  sidecar::CallMessages m{"启动文献整理写库失败",
                          "等待文献整理写库失败",
                          failed_words(OrganizeError::kApplyFailed),
                          false,
                          "解析整理结果失败",
                          true};
  // The replace handler puts a substitute character where a title or other text is not valid
  // UTF-8; the default handler would throw from dump instead.
  return run_organize_call(app, OrganizeError::kApplyFailed,
                           {"organize-apply", "--case-id=" + req.case_id,
                            "--ui-lang=" + app.ui_lang()},  // the title of an untitled document
                           doc.dump(-1, ' ', false, common::OJson::error_handler_t::replace), m);
}

}  // namespace organize
