// Handlers of citation tools, reading notes, bibliography, flashcards, the Feynman exercises,
// the synthesis and the citation records. All but the two record reads run on the blocking
// pool for the whole run of their sidecar process and answer its reply unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "db/academic_citations.h"
#include "state/app_state.h"

namespace app::study {

using OptText = std::optional<std::string>;
using JsonResult = common::Result<common::Json>;

// As with every `JsonResult` here, the JSON is there only on success; test the result before
// reading it.
JsonResult format_academic_quote_citation(state::AppState& state,
                                          const FormatAcademicQuoteCitationArgs& args);
// Takes the case id as well as the document, page and quote, with the reader's comment beside
// them.
JsonResult append_academic_reading_note(state::AppState& state,
                                        const AppendAcademicReadingNoteArgs& args);
// The caller names the output path in the arguments.
JsonResult export_project_bibtex(state::AppState& state, const ExportProjectBibtexArgs& args);
// The text to check travels with the request, next to the case id.
JsonResult validate_academic_citations(state::AppState& state,
                                       const ValidateAcademicCitationsArgs& args);
// Works on a whole case: the case id is the only argument passed on, so a caller cannot narrow it
// to one document.
JsonResult sync_case_academic_bibliography(state::AppState& state,
                                           const SyncCaseAcademicBibliographyArgs& args);

// The prompt for the front and the deck's name come from the caller, along with the quote and its
// place.
JsonResult create_academic_flashcard_from_quote(state::AppState& state,
                                                const CreateAcademicFlashcardFromQuoteArgs& args);
JsonResult list_academic_flashcards(state::AppState& state, const ListAcademicFlashcardsArgs& args);
// Unlike the single-card call above, it is given no quote or page, only the case, document and
// deck.
JsonResult auto_generate_academic_flashcards(state::AppState& state,
                                             const AutoGenerateAcademicFlashcardsArgs& args);
// A card is addressed by its id alone, here and in the deletion below; no case id goes along.
JsonResult update_academic_flashcard_mastery(state::AppState& state,
                                             const UpdateAcademicFlashcardMasteryArgs& args);
JsonResult delete_academic_flashcard(state::AppState& state,
                                     const DeleteAcademicFlashcardArgs& args);
JsonResult export_academic_flashcards(state::AppState& state,
                                      const ExportAcademicFlashcardsArgs& args);

// Takes a range of pages, where the teach-back below takes a single one.
JsonResult generate_feynman_intuition(state::AppState& state,
                                      const GenerateFeynmanIntuitionArgs& args);
JsonResult evaluate_feynman_teachback(state::AppState& state,
                                      const EvaluateFeynmanTeachbackArgs& args);

// Has no `rebuild` switch; that belongs to the run command alone.
JsonResult get_academic_synthesis(state::AppState& state, const GetAcademicSynthesisArgs& args);
JsonResult run_academic_synthesis(state::AppState& state, const RunAcademicSynthesisArgs& args);

// Synchronous reads; no schema check.
common::Result<std::optional<db::AcademicCitationRecord>> get_doc_academic_citation(
    state::AppState& state, const GetDocAcademicCitationArgs& args);
// An empty list is a success and differs from an error.
common::Result<std::vector<db::AcademicCitationRecord>> list_case_academic_citations(
    state::AppState& state, const ListCaseAcademicCitationsArgs& args);

}  // namespace app::study
