// Handlers of citation tools, reading notes, bibliography, flashcards, the Feynman exercises,
// the synthesis and the citation records. All but the two record reads run on the blocking
// pool for the whole run of their sidecar process and answer its reply unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/academic_citations.h"
#include "state/app_state.h"

namespace app::study {

using OptText = std::optional<std::string>;
using JsonResult = common::Result<common::Json>;

JsonResult format_academic_quote_citation(state::AppState& state, const std::string& doc_id,
                                          const std::optional<std::int64_t>& page_no,
                                          const OptText& quote_text, const OptText& style,
                                          const std::optional<bool>& indirect);
JsonResult append_academic_reading_note(state::AppState& state, const std::string& case_id,
                                        const std::string& doc_id, std::int64_t page_no,
                                        const std::string& quote_text, const OptText& note_comment,
                                        const OptText& style);
JsonResult export_project_bibtex(state::AppState& state, const std::string& case_id,
                                 const OptText& output_path);
JsonResult validate_academic_citations(state::AppState& state, const std::string& case_id,
                                       const std::string& content_markdown);
JsonResult sync_case_academic_bibliography(state::AppState& state, const std::string& case_id);

JsonResult create_academic_flashcard_from_quote(state::AppState& state, const std::string& case_id,
                                                const std::string& doc_id, std::int64_t page_no,
                                                const std::string& quote_text,
                                                const OptText& front_prompt,
                                                const OptText& deck_name, const OptText& style);
JsonResult list_academic_flashcards(state::AppState& state, const std::string& case_id,
                                    const OptText& deck_name);
JsonResult auto_generate_academic_flashcards(state::AppState& state, const std::string& case_id,
                                             const OptText& doc_id, const OptText& deck_name);
JsonResult update_academic_flashcard_mastery(state::AppState& state, const std::string& card_id,
                                             std::int64_t mastery_level);
JsonResult delete_academic_flashcard(state::AppState& state, const std::string& card_id);
JsonResult export_academic_flashcards(state::AppState& state, const std::string& case_id,
                                      const std::string& output_path, const std::string& format,
                                      const OptText& deck_name);

JsonResult generate_feynman_intuition(state::AppState& state, const std::string& case_id,
                                      const std::string& doc_id, std::int64_t page_start,
                                      const std::optional<std::int64_t>& page_end,
                                      const std::optional<bool>& use_llm);
JsonResult evaluate_feynman_teachback(state::AppState& state, const std::string& case_id,
                                      const std::string& doc_id, std::int64_t page_no,
                                      const std::string& learner_explanation,
                                      const std::optional<bool>& auto_create_flashcard,
                                      const std::optional<bool>& use_llm);

JsonResult get_academic_synthesis(state::AppState& state, const std::string& case_id);
JsonResult run_academic_synthesis(state::AppState& state, const std::string& case_id,
                                  const std::optional<bool>& rebuild);

// Synchronous reads; no schema check.
common::Result<std::optional<db::AcademicCitationRecord>> get_doc_academic_citation(
    state::AppState& state, const std::string& doc_id);
common::Result<std::vector<db::AcademicCitationRecord>> list_case_academic_citations(
    state::AppState& state, const std::string& case_id);

}  // namespace app::study
