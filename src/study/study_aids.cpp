/*
 * Turns study requests into sidecar commands: arguments are built as flag=value strings, longer
 * texts and the model endpoint go in a JSON document, and run_academic_cli_json runs the command
 * under a label that words its failures. Calls that pass a document also list `--config-stdin`;
 * the two have to be kept together. Creating, listing, auto-generating and exporting flashcards
 * first check that the project exists. The Feynman calls add a model block looked up from the
 * project's confidentiality level, or null when no model is to be used.
 */
#include "study/study_aids.h"
#include "common/output_path.h"
#include "exports/export_temps.h"
#include "files/export_manifest.h"

#include <vector>

#include "db/cases.h"
#include "sidecar/cli_call.h"
#include "study/academic.h"
#include "study/academic_call.h"

namespace study {
namespace {

// Flag and value form one argument, so a value that starts with a dash still belongs to its flag.
// The value is trimmed, and a missing or blank one adds nothing: "  Deck A " gives
// `--deck-name=Deck A`, "   " gives no argument.
void push_opt(std::vector<std::string>& args, const char* flag, const OptText& value) {
  if (auto v = trimmed_non_blank(value)) args.push_back(std::string(flag) + "=" + *v);
}

common::Json llm_block(const state::AppState& app, const std::string& case_id,
                       std::optional<bool> use_llm) {
  // No choice counts as yes. An explicit false gives null without reading the projects or
  // resolving an endpoint.
  if (!use_llm.value_or(true)) return nullptr;
  return resolve_optional_case_llm_json(app, case_id);
}

}  // namespace

common::Result<common::Json> create_academic_flashcard_from_quote(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::string& quote_text, const OptText& front_prompt,
    const OptText& deck_name, const OptText& style) {
  // An unknown project comes back with the failure of require_case, before a sidecar process is
  // started.
  if (auto known = db::require_case(app.get_db_path(), case_id); !known) return known.failure();
  std::vector<std::string> args = {"academic-create-flashcard", "--case-id=" + case_id,
                                   "--doc-id=" + doc_id, "--page-no=" + std::to_string(page_no),
                                   "--config-stdin"};
  // A missing prompt becomes an empty string, while a missing deck or style becomes null. Unlike
  // the values sent through push_opt, these go as given, so a blank deck name arrives as blank
  // text and not as null.
  common::Json doc = {{"quote_text", quote_text},
                      {"front_prompt", front_prompt.value_or("")},
                      // No deck named: the sidecar files the card in the project's quote deck,
                      // named in the interface's language when it is first made.
                      {"deck_name", deck_name ? common::Json(*deck_name) : common::Json(nullptr)},
                      {"style", style ? common::Json(*style) : common::Json(nullptr)},
                      {"ui_lang", app.ui_lang()}};  // the card's own words
  return run_academic_cli_json(app, args, doc, "生成记忆闪卡失败");
}

common::Result<common::Json> list_academic_flashcards(const state::AppState& app,
                                                      const std::string& case_id,
                                                      const OptText& deck_name) {
  // A project that is not there is refused by its kind before anything starts.
  if (auto known = db::require_case(app.get_db_path(), case_id); !known) return known.failure();
  std::vector<std::string> args = {"academic-flashcards-list", "--case-id=" + case_id};
  push_opt(args, "--deck-name", deck_name);
  return run_academic_cli_json(app, args, "读取闪卡列表失败");
}

common::Result<common::Json> auto_generate_academic_flashcards(const state::AppState& app,
                                                               const std::string& case_id,
                                                               const OptText& doc_id,
                                                               const OptText& deck_name) {
  if (auto known = db::require_case(app.get_db_path(), case_id); !known) return known.failure();
  // No `--config-stdin` here: the flags carry the whole request, so the overload without a
  // configuration is used.
  std::vector<std::string> args = {"academic-flashcards-autogen", "--case-id=" + case_id};
  // Both filters are optional; a blank one is left out of the command, just like a missing one.
  push_opt(args, "--doc-id", doc_id);
  push_opt(args, "--deck-name", deck_name);
  args.push_back("--ui-lang=" + app.ui_lang());  // the fronts' and the default deck's words
  return run_academic_cli_json(app, args, "自动提取考点与公式闪卡失败");
}

common::Result<common::Json> update_academic_flashcard_mastery(const state::AppState& app,
                                                               const std::string& card_id,
                                                               std::int64_t mastery_level) {
  // The card id is the sole key, so no project is checked first. The level is passed on as given,
  // without a range check here.
  return run_academic_cli_json(app,
                               {"academic-flashcard-mastery", "--card-id=" + card_id,
                                "--mastery-level=" + std::to_string(mastery_level)},
                               "更新闪卡掌握度失败");
}

common::Result<common::Json> delete_academic_flashcard(const state::AppState& app,
                                                       const std::string& card_id) {
  return run_academic_cli_json(app, {"academic-flashcard-delete", "--card-id=" + card_id},
                               "删除闪卡失败");
}

common::Result<common::Json> export_academic_flashcards(const state::AppState& app,
                                                        const std::string& case_id,
                                                        const std::string& output_path,
                                                        const std::string& format,
                                                        const OptText& deck_name) {
  // The order matters: the project and the output path are checked before the folder is prepared,
  // so a refused request changes nothing on disk through this function.
  if (auto known = db::require_case(app.get_db_path(), case_id); !known) return known.failure();
  auto output = common::checked_output_file(output_path);
  // Uses the same label as the sidecar call below, so a refused path and a failed export begin
  // with the same words.
  if (!output) return common::with_words("导出闪卡包失败: ", output.failure());
  exports::prepare_export_folder(app.vault_root(), *output);
  // From here on the checked path is used, not the caller's text, so the folder prepared, the file
  // written and the file recorded are one and the same.
  std::vector<std::string> args = {"academic-flashcards-export", "--case-id=" + case_id,
                                   "--output=" + *output, "--format=" + format};
  push_opt(args, "--deck-name", deck_name);
  args.push_back("--ui-lang=" + app.ui_lang());  // an Anki package's note type name
  auto exported = run_academic_cli_json(app, args, "导出闪卡包失败");
  // Recorded after success alone; a failed export is returned as it came, with nothing recorded.
  if (exported) files::record_export_reply(*exported, *output);
  return exported;
}

common::Json resolve_optional_case_llm_json(const state::AppState& app,
                                            const std::string& case_id) {
  auto cases = db::list_cases(app.get_db_path());
  // A failed project listing gives null and not an error, so the study aid itself still runs,
  // without a model.
  if (!cases) return nullptr;
  // Stays in force when the loop finds no match. A project found replaces it with its own level,
  // which then decides the endpoint: the same request can get different endpoints, or none, in two
  // projects.
  std::string level = "saas";
  for (const auto& c : *cases) {
    if (c.id == case_id) {
      level = c.security_level;
      break;
    }
  }
  auto endpoint = app.resolve_endpoint(level, "llm");
  if (!endpoint) return nullptr;
  common::Json block = sidecar::endpoint_json(*endpoint);
  // The model name is added under a second key, beside the fields that endpoint_json writes.
  block["llm_model"] = endpoint->model;
  return block;
}

common::Result<common::Json> generate_feynman_intuition(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_start, std::optional<std::int64_t> page_end, std::optional<bool> use_llm) {
  std::vector<std::string> args = {"academic-feynman-intuition", "--case-id=" + case_id,
                                   "--doc-id=" + doc_id,
                                   "--page-start=" + std::to_string(page_start), "--config-stdin"};
  // Without an end page the flag is left out, so the sidecar sees just the start page; no default
  // is filled in here.
  if (page_end) {
    args.push_back("--page-end=" + std::to_string(*page_end));
  }
  // The block can hold an API key, so it travels in the configuration document; as an argument it
  // would show in the system's process list.
  common::Json doc = {{"llm", llm_block(app, case_id, use_llm)},
                      {"ui_lang", app.ui_lang()}};  // the handout's words when no model writes it
  return run_academic_cli_json(app, args, doc, "生成费曼第一性原理讲义失败");
}

common::Result<common::Json> evaluate_feynman_teachback(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::string& learner_explanation,
    std::optional<bool> auto_create_flashcard, std::optional<bool> use_llm) {
  std::vector<std::string> args = {"academic-feynman-teachback", "--case-id=" + case_id,
                                   "--doc-id=" + doc_id, "--page-no=" + std::to_string(page_no),
                                   "--config-stdin"};
  // The learner's text goes in the document because it can be long. Card creation and model use
  // both default to yes when the caller leaves them unset.
  common::Json doc = {{"learner_explanation", learner_explanation},
                      {"auto_create_flashcard", auto_create_flashcard.value_or(true)},
                      {"llm", llm_block(app, case_id, use_llm)},
                      {"ui_lang", app.ui_lang()}};  // the blind spots card's front and deck
  return run_academic_cli_json(app, args, doc, "执行费曼自述批改失败");
}

common::Result<common::Json> get_academic_synthesis(const state::AppState& app,
                                                    const std::string& case_id) {
  // The matrix's rule-made summaries in the interface's language.
  return run_academic_cli_json(
      app, {"academic-synthesis-get", "--case-id=" + case_id, "--ui-lang=" + app.ui_lang()},
      "读取课题综述矩阵与概念图谱失败");
}

common::Result<common::Json> run_academic_synthesis(const state::AppState& app,
                                                    const std::string& case_id,
                                                    std::optional<bool> rebuild) {
  std::vector<std::string> args = {"academic-synthesis-run", "--case-id=" + case_id};
  // Rebuilding is the default, so a flag is needed just to turn it off: unset and true give the
  // same command, false adds `--no-rebuild`.
  if (!rebuild.value_or(true)) args.push_back("--no-rebuild");
  args.push_back("--ui-lang=" + app.ui_lang());
  return run_academic_cli_json(app, args, "生成跨文献观点交锋矩阵与先修图谱失败");
}

}  // namespace study
