// Handlers of academic deliverables (generation and the gated export), deliverable drafts
// (the store and the sidecar's work on them) and the Word export of a Markdown text. The store
// commands are synchronous; the others run on the blocking pool for the whole sidecar run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "deliverables/deliverables.h"
#include "state/app_state.h"

namespace app::deliverables {

using OptText = std::optional<std::string>;
using JsonResult = common::Result<common::Json>;

JsonResult generate_academic_deliverable(state::AppState& state, const std::string& case_id,
                                         const std::string& doc_kind, const OptText& style);
JsonResult export_academic_deliverable(state::AppState& state, const std::string& case_id,
                                       const std::string& doc_kind, const OptText& title,
                                       const std::string& content_markdown,
                                       const std::string& output_path, const std::string& format,
                                       const OptText& citation_style,
                                       const std::optional<bool>& block_on_hallucination);

JsonResult export_markdown_deliverable_docx(state::AppState& state, const std::string& case_id,
                                            const std::string& doc_kind, const std::string& title,
                                            const std::string& content_markdown,
                                            const OptText& output_path);

common::Result<std::vector<db::DeliverableRecord>> list_deliverables(state::AppState& state,
                                                                     const std::string& case_id);
common::Result<db::DeliverableRecord> save_deliverable(state::AppState& state,
                                                       const db::SaveDeliverablePayload& payload);
common::Status delete_deliverable(state::AppState& state, const std::string& id);

JsonResult generate_deliverable_outline(state::AppState& state, const std::string& case_id,
                                        const common::Json& params, const OptText& thinking);
JsonResult generate_deliverable_draft(state::AppState& state, const std::string& case_id,
                                      const std::string& deliverable_id, const common::Json& params,
                                      const OptText& thinking);
JsonResult revise_deliverable_draft(state::AppState& state, const std::string& case_id,
                                    const std::string& deliverable_id,
                                    const std::string& instruction, const OptText& thinking);
JsonResult lint_deliverable(state::AppState& state, const std::string& case_id,
                            const std::string& doc_kind, const std::string& content_markdown,
                            const std::optional<common::Json>& table_rows);
JsonResult export_deliverable_docx(state::AppState& state, const std::string& deliverable_id,
                                   const std::string& output_path);

}  // namespace app::deliverables
