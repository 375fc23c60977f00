/*
 * Turns each study command's argument struct into one positional call and hands the callee's
 * result back unchanged, errors included. The JSON commands go to the top-level `study` namespace
 * with the whole application state; the two citation-record reads go to `db` with only the
 * database path. The leading `::` in the former calls is needed: inside `app::study`, a plain
 * `study::` would find this namespace, whose handlers carry the same names.
 */
#include "app/study_commands.h"

#include "study/academic.h"
#include "study/study_aids.h"

namespace app::study {

JsonResult format_academic_quote_citation(state::AppState& state,
                                          const FormatAcademicQuoteCitationArgs& args) {
  // No case id is passed here, unlike the reading note below.
  return ::study::format_academic_quote_citation(state, args.doc_id, args.page_no, args.quote_text,
                                                 args.style, args.indirect);
}

JsonResult append_academic_reading_note(state::AppState& state,
                                        const AppendAcademicReadingNoteArgs& args) {
  // The callee tells the quote from the reader's comment by position alone, so `quote_text` must
  // stay ahead of `note_comment`.
  return ::study::append_academic_reading_note(state, args.case_id, args.doc_id, args.page_no,
                                               args.quote_text, args.note_comment, args.style);
}

JsonResult export_project_bibtex(state::AppState& state, const ExportProjectBibtexArgs& args) {
  // The path goes on as received; this layer neither fills in a default nor checks it.
  return ::study::export_project_bibtex(state, args.case_id, args.output_path);
}

JsonResult validate_academic_citations(state::AppState& state,
                                       const ValidateAcademicCitationsArgs& args) {
  // The Markdown comes from the arguments; this handler loads no stored text.
  return ::study::validate_academic_citations(state, args.case_id, args.content_markdown);
}

JsonResult sync_case_academic_bibliography(state::AppState& state,
                                           const SyncCaseAcademicBibliographyArgs& args) {
  return ::study::sync_case_academic_bibliography(state, args.case_id);
}

JsonResult create_academic_flashcard_from_quote(state::AppState& state,
                                                const CreateAcademicFlashcardFromQuoteArgs& args) {
  // The order differs from the reading note's: the prompt and deck stand between the quote and
  // `style`, which comes last.
  return ::study::create_academic_flashcard_from_quote(
      state, args.case_id, args.doc_id, args.page_no, args.quote_text, args.front_prompt,
      args.deck_name, args.style);
}

JsonResult list_academic_flashcards(state::AppState& state,
                                    const ListAcademicFlashcardsArgs& args) {
  return ::study::list_academic_flashcards(state, args.case_id, args.deck_name);
}

JsonResult auto_generate_academic_flashcards(state::AppState& state,
                                             const AutoGenerateAcademicFlashcardsArgs& args) {
  return ::study::auto_generate_academic_flashcards(state, args.case_id, args.doc_id,
                                                    args.deck_name);
}

JsonResult update_academic_flashcard_mastery(state::AppState& state,
                                             const UpdateAcademicFlashcardMasteryArgs& args) {
  // `mastery_level` is forwarded as given, with no range applied at this level.
  return ::study::update_academic_flashcard_mastery(state, args.card_id, args.mastery_level);
}

JsonResult delete_academic_flashcard(state::AppState& state,
                                     const DeleteAcademicFlashcardArgs& args) {
  return ::study::delete_academic_flashcard(state, args.card_id);
}

JsonResult export_academic_flashcards(state::AppState& state,
                                      const ExportAcademicFlashcardsArgs& args) {
  // `format` is passed separately from the path; nothing here derives it from the file's
  // extension.
  return ::study::export_academic_flashcards(state, args.case_id, args.output_path, args.format,
                                             args.deck_name);
}

JsonResult generate_feynman_intuition(state::AppState& state,
                                      const GenerateFeynmanIntuitionArgs& args) {
  // Both page bounds are forwarded as given, without being ordered or clamped.
  return ::study::generate_feynman_intuition(state, args.case_id, args.doc_id, args.page_start,
                                             args.page_end, args.use_llm);
}

JsonResult evaluate_feynman_teachback(state::AppState& state,
                                      const EvaluateFeynmanTeachbackArgs& args) {
  // Two switches stand side by side at the end: `auto_create_flashcard` first, then `use_llm`.
  // Keep that order when changing either signature.
  return ::study::evaluate_feynman_teachback(state, args.case_id, args.doc_id, args.page_no,
                                             args.learner_explanation, args.auto_create_flashcard,
                                             args.use_llm);
}

JsonResult get_academic_synthesis(state::AppState& state, const GetAcademicSynthesisArgs& args) {
  return ::study::get_academic_synthesis(state, args.case_id);
}

JsonResult run_academic_synthesis(state::AppState& state, const RunAcademicSynthesisArgs& args) {
  return ::study::run_academic_synthesis(state, args.case_id, args.rebuild);
}

// The return type keeps three outcomes apart: an error, a success without a record, and a success
// with one. Callers test the result first, then the optional.
common::Result<std::optional<db::AcademicCitationRecord>> get_doc_academic_citation(
    state::AppState& state, const GetDocAcademicCitationArgs& args) {
  return db::get_doc_academic_citation(state.get_db_path(), args.doc_id);
}

common::Result<std::vector<db::AcademicCitationRecord>> list_case_academic_citations(
    state::AppState& state, const ListCaseAcademicCitationsArgs& args) {
  // Only the path is taken from the state, so this read depends on the database in force at the
  // moment of the call.
  return db::list_case_academic_citations(state.get_db_path(), args.case_id);
}

}  // namespace app::study
