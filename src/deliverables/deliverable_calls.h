// Work on deliverable drafts, done by the sidecar: outline, draft and revision by the project's
// language model, the format check, and the Word exports (of a stored draft, and of any
// Markdown text with a file name chosen beside the project's material).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace deliverables {

using OptText = std::optional<std::string>;

// The core command line with the verb, `args` and `--config-stdin`; `payload` on standard
// input. Failures: "{label}: {cause}", "{label}（JSON 解析失败）: {error}".
common::Result<common::Json> run_deliverable_cli_json(const state::AppState& app,
                                                      std::string_view verb,
                                                      const std::vector<std::string>& args,
                                                      const common::Json& payload,
                                                      std::string_view label);

// {lawyer_profile, options: {thinking}, params, vlm: {api_key, base_url, model, provider}}.
// Errors: the project listing's text, "研究课题不存在: {id}", the endpoint policy's text.
common::Result<common::Json> build_deliverable_llm_payload(const state::AppState& app,
                                                           const std::string& case_id,
                                                           const common::Json& params,
                                                           const OptText& thinking);

common::Result<common::Json> generate_deliverable_outline(
    const state::AppState& app, const GenerateDeliverableOutlineArgs& args);
common::Result<common::Json> generate_deliverable_draft(const state::AppState& app,
                                                        const GenerateDeliverableDraftArgs& args);
common::Result<common::Json> revise_deliverable_draft(const state::AppState& app,
                                                      const ReviseDeliverableDraftArgs& args);
common::Result<common::Json> lint_deliverable(const state::AppState& app,
                                              const LintDeliverableArgs& args);
common::Result<common::Json> export_deliverable_docx(const state::AppState& app,
                                                     const ExportDeliverableDocxArgs& args);

// The file-name stem of a title: " * / : < > ? \ | and control characters become "_", the
// first 48 characters are kept, then white space is trimmed; "学术文稿" when nothing is left.
std::string deliverable_file_stem(const std::string& title);

// A file name claimed in `folder` for an export: "{stem}.docx", else "{stem}_2.docx" …
// "{stem}_999.docx", the first that did not exist, created empty (O_EXCL) so that no other
// export takes it. `claimed` is false when the name could not be created for another reason
// (the folder is missing, for instance); the path is still the one to write to.
struct ClaimedName {
  std::filesystem::path path;
  bool claimed = false;
};
// Error: every number to 999 is taken.
common::Result<ClaimedName> claim_export_file_name(const std::filesystem::path& folder,
                                                   const std::string& stem);

// deliverable-export-markdown --case-id C --output P --config-stdin with
// {content_markdown, doc_kind, lawyer_profile, title}. Without a usable output path the file
// goes to the project's default export folder under a name of its title; that name is
// released again when the export fails.
common::Result<common::Json> export_markdown_deliverable_docx(
    const state::AppState& app, const ExportMarkdownDeliverableDocxArgs& args);

}  // namespace deliverables
