// Citation work on a project's sources, done by the sidecar: academic deliverables and their
// citation gate, quote citations, reading notes, the project's BibTeX file and the
// bibliographic records. Each call starts one sidecar process and answers its JSON reply as
// it came; none passes a model endpoint or a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace study {

using OptText = std::optional<std::string>;

// The trimmed text when it is present and not blank, else none.
OptText trimmed_non_blank(const OptText& v);

// academic-generate-deliverable --case-id C --doc-kind K [--style S (trimmed)]
//   --ui-lang L (the settings' interface language: the skeleton's own words in it).
common::Result<common::Json> generate_academic_deliverable(
    const state::AppState& app, const GenerateAcademicDeliverableArgs& args);

// The kinds of the deliverable export's failures the interface words itself.
enum class AcademicErrorKind {
  kExportFailed,  // "导出学术交付物失败…"; field "detail": what followed, the cause as it came
  kBibliographyFailed,  // "文献书目解析失败…"; field "detail": the sidecar's standard error
};
std::string_view error_kind_name(AcademicErrorKind kind);

// academic-export-deliverable --case-id C --output P --format F --config-stdin;
// {block_on_hallucination, citation_style, content_markdown, doc_kind, title} on stdin.
// A failure is of kind `study.export_failed`, but for a refused output place (the file, and the
// .bib beside a .tex), which keeps its `output.*` kind.
common::Result<common::Json> export_academic_deliverable(const state::AppState& app,
                                                         const ExportAcademicDeliverableArgs& args);

// academic-cite-page --doc-id D --config-stdin [--page-no N] [--style S] [--indirect];
// {indirect, quote_text, style} on stdin.
common::Result<common::Json> format_academic_quote_citation(
    const state::AppState& app, const std::string& doc_id, std::optional<std::int64_t> page_no,
    const OptText& quote_text, const OptText& style, std::optional<bool> indirect);

// academic-append-note --case-id C --doc-id D --page-no N --config-stdin;
// {note_comment, quote_text, style} on stdin.
common::Result<common::Json> append_academic_reading_note(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::string& quote_text, const OptText& note_comment,
    const OptText& style);

// academic-export-bibtex --case-id C [--output P (as given)].
common::Result<common::Json> export_project_bibtex(const state::AppState& app,
                                                   const std::string& case_id,
                                                   const OptText& output_path);

// academic-validate-citations --case-id C --config-stdin; {content_markdown} on stdin.
common::Result<common::Json> validate_academic_citations(const state::AppState& app,
                                                         const std::string& case_id,
                                                         const std::string& content_markdown);

// academic-bib-sync --case-id C, with messages of its own: "提取课题文献书目与章节树失败: …"
// (not started), "文献书目解析失败: …" (failed exit), "解析文献书目 JSON 失败: …".
common::Result<common::Json> sync_case_academic_bibliography(const state::AppState& app,
                                                             const std::string& case_id);

}  // namespace study
