#include "app/deliverable_commands.h"

#include "study/academic.h"
#include "deliverables/deliverable_calls.h"

namespace app::deliverables {

JsonResult generate_academic_deliverable(state::AppState& state, const std::string& case_id,
                                         const std::string& doc_kind, const OptText& style) {
  return sidecar::generate_academic_deliverable(state, case_id, doc_kind, style);
}

JsonResult export_academic_deliverable(state::AppState& state, const std::string& case_id,
                                       const std::string& doc_kind, const OptText& title,
                                       const std::string& content_markdown,
                                       const std::string& output_path, const std::string& format,
                                       const OptText& citation_style,
                                       const std::optional<bool>& block_on_hallucination) {
  return sidecar::export_academic_deliverable(state, case_id, doc_kind, title, content_markdown,
                                              output_path, format, citation_style,
                                              block_on_hallucination);
}

JsonResult export_markdown_deliverable_docx(state::AppState& state, const std::string& case_id,
                                            const std::string& doc_kind, const std::string& title,
                                            const std::string& content_markdown,
                                            const OptText& output_path) {
  return sidecar::export_markdown_deliverable_docx(state, case_id, doc_kind, title,
                                                   content_markdown, output_path);
}

common::Result<std::vector<db::DeliverableRecord>> list_deliverables(state::AppState& state,
                                                                     const std::string& case_id) {
  return db::list_deliverables(state.get_db_path(), case_id);
}

common::Result<db::DeliverableRecord> save_deliverable(state::AppState& state,
                                                       const db::SaveDeliverablePayload& payload) {
  return db::save_deliverable(state.get_db_path(), payload);
}

common::Status delete_deliverable(state::AppState& state, const std::string& id) {
  return db::delete_deliverable(state.get_db_path(), id);
}

JsonResult generate_deliverable_outline(state::AppState& state, const std::string& case_id,
                                        const common::Json& params, const OptText& thinking) {
  return sidecar::generate_deliverable_outline(state, case_id, params, thinking);
}

JsonResult generate_deliverable_draft(state::AppState& state, const std::string& case_id,
                                      const std::string& deliverable_id, const common::Json& params,
                                      const OptText& thinking) {
  return sidecar::generate_deliverable_draft(state, case_id, deliverable_id, params, thinking);
}

JsonResult revise_deliverable_draft(state::AppState& state, const std::string& case_id,
                                    const std::string& deliverable_id,
                                    const std::string& instruction, const OptText& thinking) {
  return sidecar::revise_deliverable_draft(state, case_id, deliverable_id, instruction, thinking);
}

JsonResult lint_deliverable(state::AppState& state, const std::string& case_id,
                            const std::string& doc_kind, const std::string& content_markdown,
                            const std::optional<common::Json>& table_rows) {
  return sidecar::lint_deliverable(state, case_id, doc_kind, content_markdown, table_rows);
}

JsonResult export_deliverable_docx(state::AppState& state, const std::string& deliverable_id,
                                   const std::string& output_path) {
  return sidecar::export_deliverable_docx(state, deliverable_id, output_path);
}

}  // namespace app::deliverables
