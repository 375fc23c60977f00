// The study aids, done by the sidecar: flashcards, the Feynman intuition and teach-back, and
// the synthesis (debate matrix, concept graph, bibliography ledger). Each call starts one
// sidecar process and answers its JSON reply as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace study {

using OptText = std::optional<std::string>;

common::Result<common::Json> create_academic_flashcard_from_quote(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::string& quote_text, const OptText& front_prompt,
    const OptText& deck_name, const OptText& style);
common::Result<common::Json> list_academic_flashcards(const state::AppState& app,
                                                      const std::string& case_id,
                                                      const OptText& deck_name);
common::Result<common::Json> auto_generate_academic_flashcards(const state::AppState& app,
                                                               const std::string& case_id,
                                                               const OptText& doc_id,
                                                               const OptText& deck_name);
common::Result<common::Json> update_academic_flashcard_mastery(const state::AppState& app,
                                                               const std::string& card_id,
                                                               std::int64_t mastery_level);
common::Result<common::Json> delete_academic_flashcard(const state::AppState& app,
                                                       const std::string& card_id);
common::Result<common::Json> export_academic_flashcards(const state::AppState& app,
                                                        const std::string& case_id,
                                                        const std::string& output_path,
                                                        const std::string& format,
                                                        const OptText& deck_name);

// The language-model endpoint of the project's confidentiality level as the study aids take
// it ({api_key, base_url, llm_model, model, provider}), or null when the projects cannot be
// listed or no endpoint may be used. An id no project has is resolved for the level "saas".
common::Json resolve_optional_case_llm_json(const state::AppState& app, const std::string& case_id);

common::Result<common::Json> generate_feynman_intuition(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_start, std::optional<std::int64_t> page_end, std::optional<bool> use_llm);
common::Result<common::Json> evaluate_feynman_teachback(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::string& learner_explanation,
    std::optional<bool> auto_create_flashcard, std::optional<bool> use_llm);

common::Result<common::Json> get_academic_synthesis(const state::AppState& app,
                                                    const std::string& case_id);
common::Result<common::Json> run_academic_synthesis(const state::AppState& app,
                                                    const std::string& case_id,
                                                    std::optional<bool> rebuild);

}  // namespace study
