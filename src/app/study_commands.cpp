#include "app/study_commands.h"

#include "study/academic.h"
#include "study/study_aids.h"

namespace app::study {

JsonResult format_academic_quote_citation(state::AppState& state,
                                          const FormatAcademicQuoteCitationArgs& args) {
  const std::string& doc_id = args.doc_id;
  const std::optional<std::int64_t>& page_no = args.page_no;
  const OptText& quote_text = args.quote_text;
  const OptText& style = args.style;
  const std::optional<bool>& indirect = args.indirect;
  return ::study::format_academic_quote_citation(state, doc_id, page_no, quote_text, style,
                                                 indirect);
}

JsonResult append_academic_reading_note(state::AppState& state,
                                        const AppendAcademicReadingNoteArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& doc_id = args.doc_id;
  std::int64_t page_no = args.page_no;
  const std::string& quote_text = args.quote_text;
  const OptText& note_comment = args.note_comment;
  const OptText& style = args.style;
  return ::study::append_academic_reading_note(state, case_id, doc_id, page_no, quote_text,
                                               note_comment, style);
}

JsonResult export_project_bibtex(state::AppState& state, const ExportProjectBibtexArgs& args) {
  const std::string& case_id = args.case_id;
  const OptText& output_path = args.output_path;
  return ::study::export_project_bibtex(state, case_id, output_path);
}

JsonResult validate_academic_citations(state::AppState& state,
                                       const ValidateAcademicCitationsArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& content_markdown = args.content_markdown;
  return ::study::validate_academic_citations(state, case_id, content_markdown);
}

JsonResult sync_case_academic_bibliography(state::AppState& state,
                                           const SyncCaseAcademicBibliographyArgs& args) {
  const std::string& case_id = args.case_id;
  return ::study::sync_case_academic_bibliography(state, case_id);
}

JsonResult create_academic_flashcard_from_quote(state::AppState& state,
                                                const CreateAcademicFlashcardFromQuoteArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& doc_id = args.doc_id;
  std::int64_t page_no = args.page_no;
  const std::string& quote_text = args.quote_text;
  const OptText& front_prompt = args.front_prompt;
  const OptText& deck_name = args.deck_name;
  const OptText& style = args.style;
  return ::study::create_academic_flashcard_from_quote(state, case_id, doc_id, page_no, quote_text,
                                                       front_prompt, deck_name, style);
}

JsonResult list_academic_flashcards(state::AppState& state,
                                    const ListAcademicFlashcardsArgs& args) {
  const std::string& case_id = args.case_id;
  const OptText& deck_name = args.deck_name;
  return ::study::list_academic_flashcards(state, case_id, deck_name);
}

JsonResult auto_generate_academic_flashcards(state::AppState& state,
                                             const AutoGenerateAcademicFlashcardsArgs& args) {
  const std::string& case_id = args.case_id;
  const OptText& doc_id = args.doc_id;
  const OptText& deck_name = args.deck_name;
  return ::study::auto_generate_academic_flashcards(state, case_id, doc_id, deck_name);
}

JsonResult update_academic_flashcard_mastery(state::AppState& state,
                                             const UpdateAcademicFlashcardMasteryArgs& args) {
  const std::string& card_id = args.card_id;
  std::int64_t mastery_level = args.mastery_level;
  return ::study::update_academic_flashcard_mastery(state, card_id, mastery_level);
}

JsonResult delete_academic_flashcard(state::AppState& state,
                                     const DeleteAcademicFlashcardArgs& args) {
  const std::string& card_id = args.card_id;
  return ::study::delete_academic_flashcard(state, card_id);
}

JsonResult export_academic_flashcards(state::AppState& state,
                                      const ExportAcademicFlashcardsArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& output_path = args.output_path;
  const std::string& format = args.format;
  const OptText& deck_name = args.deck_name;
  return ::study::export_academic_flashcards(state, case_id, output_path, format, deck_name);
}

JsonResult generate_feynman_intuition(state::AppState& state,
                                      const GenerateFeynmanIntuitionArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& doc_id = args.doc_id;
  std::int64_t page_start = args.page_start;
  const std::optional<std::int64_t>& page_end = args.page_end;
  const std::optional<bool>& use_llm = args.use_llm;
  return ::study::generate_feynman_intuition(state, case_id, doc_id, page_start, page_end, use_llm);
}

JsonResult evaluate_feynman_teachback(state::AppState& state,
                                      const EvaluateFeynmanTeachbackArgs& args) {
  const std::string& case_id = args.case_id;
  const std::string& doc_id = args.doc_id;
  std::int64_t page_no = args.page_no;
  const std::string& learner_explanation = args.learner_explanation;
  const std::optional<bool>& auto_create_flashcard = args.auto_create_flashcard;
  const std::optional<bool>& use_llm = args.use_llm;
  return ::study::evaluate_feynman_teachback(state, case_id, doc_id, page_no, learner_explanation,
                                             auto_create_flashcard, use_llm);
}

JsonResult get_academic_synthesis(state::AppState& state, const GetAcademicSynthesisArgs& args) {
  const std::string& case_id = args.case_id;
  return ::study::get_academic_synthesis(state, case_id);
}

JsonResult run_academic_synthesis(state::AppState& state, const RunAcademicSynthesisArgs& args) {
  const std::string& case_id = args.case_id;
  const std::optional<bool>& rebuild = args.rebuild;
  return ::study::run_academic_synthesis(state, case_id, rebuild);
}

common::Result<std::optional<db::AcademicCitationRecord>> get_doc_academic_citation(
    state::AppState& state, const GetDocAcademicCitationArgs& args) {
  const std::string& doc_id = args.doc_id;
  return db::get_doc_academic_citation(state.get_db_path(), doc_id);
}

common::Result<std::vector<db::AcademicCitationRecord>> list_case_academic_citations(
    state::AppState& state, const ListCaseAcademicCitationsArgs& args) {
  const std::string& case_id = args.case_id;
  return db::list_case_academic_citations(state.get_db_path(), case_id);
}

}  // namespace app::study
