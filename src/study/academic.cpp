/*
 * Carries out the academic commands by running the sidecar's command line and returning its JSON
 * reply. Short values travel as arguments, while manuscripts, quotes and notes go in a JSON
 * document announced by --config-stdin. The exports that write a file check its place first, then
 * prepare the folder, run, and record the reply only after success. The BibTeX export and the
 * bibliography sync also refuse an unknown project before starting anything.
 */
#include "study/academic.h"
#include "common/output_path.h"
#include "exports/export_temps.h"
#include "files/export_manifest.h"

#include <vector>

#include "db/cases.h"
#include "sidecar/cli_call.h"
#include "state/text_util.h"
#include "study/academic_call.h"

namespace study {
namespace {

// An absent text becomes JSON null, which the receiving side can tell from an empty string.
common::Json text_or_null(const OptText& v) { return v ? common::Json(*v) : common::Json(nullptr); }

constexpr std::string_view kExportFailedText = "导出学术交付物失败";
// Serves both as the message of a failed run and as the prefix by which
// sync_case_academic_bibliography recognises that failure, so the two uses must share this one
// constant.
constexpr std::string_view kBibliographyFailedText = "文献书目解析失败";

// The export's failure with its kind; the text stays as written, the cause after the label is
// the detail.
common::Error export_failure(const common::Error& failure) {
  return labelled_failure(AcademicErrorKind::kExportFailed, kExportFailedText, failure);
}

// The BibTeX file a LaTeX export writes beside its .tex: the same name with ".bib" for the
// extension (the stand-in's rule: the last dot of the file name, not a leading one).
std::string bib_beside(const std::string& tex_path) {
  const std::size_t slash = tex_path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  // Passes over leading dots so that they do not count as the start of an extension: "/x/.notes"
  // gives "/x/.notes.bib".
  std::size_t first = name;
  while (first < tex_path.size() && tex_path[first] == '.') ++first;
  const std::size_t dot = tex_path.rfind('.');
  // The last dot must lie inside the file name. "/a.b/paper" has its dot in the folder and gives
  // "/a.b/paper.bib", while "/x/paper.v2.tex" gives "/x/paper.v2.bib".
  const bool has_ext = dot != std::string::npos && dot >= first && dot > name;
  return (has_ext ? tex_path.substr(0, dot) : tex_path) + ".bib";
}

}  // namespace

std::string_view error_kind_name(AcademicErrorKind kind) {
  switch (kind) {
    case AcademicErrorKind::kExportFailed:
      return "study.export_failed";
    case AcademicErrorKind::kBibliographyFailed:
      return "study.bibliography_failed";
  }
  // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
  // when a new kind has no name.
  return "";
}

// Absent and blank both come back as nothing, which lets callers leave an option out instead of
// sending it empty.
OptText trimmed_non_blank(const OptText& v) {
  if (!v) return std::nullopt;
  std::string t = state::trim_ws(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

common::Result<common::Json> generate_academic_deliverable(
    const state::AppState& app, const GenerateAcademicDeliverableArgs& named) {
  const std::string& case_id = named.case_id;
  const std::string& doc_kind = named.doc_kind;
  const OptText& style = named.style;
  // Name and value are joined in one argument, so a value that begins with a dash is not taken for
  // an option of its own.
  std::vector<std::string> args = {"academic-generate-deliverable", "--case-id=" + case_id,
                                   "--doc-kind=" + doc_kind};
  if (auto s = trimmed_non_blank(style)) {
    args.push_back("--style=" + *s);
  }
  args.push_back("--ui-lang=" + app.ui_lang());  // the skeleton's words in the interface's language
  return run_academic_cli_json(app, args, "生成学术交付物初稿失败");
}

common::Result<common::Json> export_academic_deliverable(
    const state::AppState& app, const ExportAcademicDeliverableArgs& named) {
  const std::string& case_id = named.case_id;
  const std::string& doc_kind = named.doc_kind;
  const OptText& title = named.title;
  const std::string& content_markdown = named.content_markdown;
  const std::string& output_path = named.output_path;
  const std::string& format = named.format;
  const OptText& citation_style = named.citation_style;
  std::optional<bool> block_on_hallucination = named.block_on_hallucination;
  // A refused place keeps its own kind: the interface says what stands there.
  auto output = common::checked_output_file(output_path);
  if (!output) return common::with_words(std::string(kExportFailedText) + ": ", output.failure());
  // A LaTeX export writes two files, so the place of the .bib is checked as well, before the run.
  // Otherwise a refusal could come after the .tex was written.
  if (format == "tex") {
    if (auto bib = common::checked_output_file(bib_beside(*output)); !bib)
      return common::with_words(std::string(kExportFailedText) + ": ", bib.failure());
  }
  // Comes after both checks, so a refused place has nothing prepared in it. From here on the
  // checked path is used, not the one the caller gave.
  exports::prepare_export_folder(app.vault_root(), *output);
  std::vector<std::string> args = {"academic-export-deliverable", "--case-id=" + case_id,
                                   "--output=" + *output, "--format=" + format, "--config-stdin"};
  // The manuscript goes in the document because a command line is limited in length. An absent
  // title becomes "", an absent citation style null, and an absent block_on_hallucination true, so
  // blocking is what a caller gets without asking.
  common::Json doc = {{"doc_kind", doc_kind},
                      {"title", title.value_or("")},
                      {"content_markdown", content_markdown},
                      {"citation_style", text_or_null(citation_style)},
                      {"block_on_hallucination", block_on_hallucination.value_or(true)},
                      // the heading of the list of works in the interface's language
                      {"ui_lang", app.ui_lang()}};
  auto exported = run_academic_cli_json(app, args, doc, kExportFailedText);
  // Leaves before the record below, so a failed export adds nothing to it. Failures of the run get
  // the export kind here, unlike those of the place above, which keep their own.
  if (!exported) return export_failure(exported.failure());
  files::record_export_reply(*exported, *output);  // never offered back as a source
  return exported;
}

common::Result<common::Json> format_academic_quote_citation(
    const state::AppState& app, const std::string& doc_id, std::optional<std::int64_t> page_no,
    const OptText& quote_text, const OptText& style, std::optional<bool> indirect) {
  const bool is_indirect = indirect.value_or(false);
  std::vector<std::string> args = {"academic-cite-page", "--doc-id=" + doc_id, "--config-stdin"};
  // The page is optional here, and without one the option is left out; no number stands in for "no
  // page".
  if (page_no) {
    args.push_back("--page-no=" + std::to_string(*page_no));
  }
  if (auto s = trimmed_non_blank(style)) {
    args.push_back("--style=" + *s);
  }
  if (is_indirect) args.push_back("--indirect");
  // The style is sent twice: trimmed and non-blank on the command line, and as the caller gave it,
  // or null, in this document. The indirect flag also goes both ways, so a change to either must
  // be made in both places.
  common::Json doc = {{"quote_text", quote_text.value_or("")},
                      {"style", text_or_null(style)},
                      {"indirect", is_indirect},
                      {"ui_lang", app.ui_lang()}};  // the warning of a page without its printed number
  return run_academic_cli_json(app, args, doc, "格式化规范引注失败");
}

common::Result<common::Json> append_academic_reading_note(
    const state::AppState& app, const std::string& case_id, const std::string& doc_id,
    std::int64_t page_no, const std::string& quote_text, const OptText& note_comment,
    const OptText& style) {
  std::vector<std::string> args = {"academic-append-note", "--case-id=" + case_id,
                                   "--doc-id=" + doc_id, "--page-no=" + std::to_string(page_no),
                                   "--config-stdin"};
  // A note without a comment is sent with an empty one, while an absent style stays null.
  common::Json doc = {{"quote_text", quote_text},
                      {"note_comment", note_comment.value_or("")},
                      {"style", text_or_null(style)},
                      {"ui_lang", app.ui_lang()}};  // the notes' own words
  return run_academic_cli_json(app, args, doc, "追加精读笔记失败");
}

common::Result<common::Json> export_project_bibtex(const state::AppState& app,
                                                   const std::string& case_id,
                                                   const OptText& output_path) {
  // A project that is not there is refused by its kind before anything starts.
  if (auto known = db::require_case(app.get_db_path(), case_id); !known) return known.failure();
  // Three outcomes are told apart: a failure is a refused path, an empty optional means the caller
  // gave none, and a filled one holds the checked path. Hence the double dereference below.
  auto output = common::checked_optional_output_file(output_path);
  if (!output) return common::with_words("导出课题 BibTeX 失败: ", output.failure());
  std::vector<std::string> args = {"academic-export-bibtex", "--case-id=" + case_id};
  if (*output) {
    exports::prepare_export_folder(app.vault_root(), **output);
    args.push_back("--output=" + **output);
  }
  auto exported = run_academic_cli_json(app, args, "导出课题 BibTeX 失败");
  // Recorded only when the run succeeded and a file was asked for. A failure skips this and is
  // returned unchanged.
  if (exported && *output) files::record_export_reply(*exported, **output);
  return exported;
}

common::Result<common::Json> validate_academic_citations(const state::AppState& app,
                                                         const std::string& case_id,
                                                         const std::string& content_markdown) {
  std::vector<std::string> args = {"academic-validate-citations", "--case-id=" + case_id,
                                   "--config-stdin"};
  common::Json doc = {{"content_markdown", content_markdown}};
  return run_academic_cli_json(app, args, doc, "执行引注防伪体检失败");
}

common::Result<common::Json> sync_case_academic_bibliography(const state::AppState& app,
                                                             const std::string& case_id) {
  if (auto known = db::require_case(app.get_db_path(), case_id); !known) return known.failure();
  // Each stage gets its own message, so that the failure can be told by its text afterwards.
  // Starting and waiting share one; a failed exit has a different one, and that difference is what
  // the prefix test below depends on.
  sidecar::CallMessages m;
  m.start_failed = "提取课题文献书目与章节树失败";
  m.wait_failed = "提取课题文献书目与章节树失败";
  m.exit_failed = kBibliographyFailedText;
  m.bad_reply = "解析文献书目 JSON 失败";
  m.quote_stdout = false;
  auto synced = sidecar::run_json_call(
      sidecar::core_cli_command(app, {"academic-bib-sync", "--case-id=" + case_id}), m);
  // The failed run of the sidecar has its kind; a start, wait or reply failure keeps its words.
  if (!synced && synced.error().starts_with(kBibliographyFailedText))
    return labelled_failure(AcademicErrorKind::kBibliographyFailed, kBibliographyFailedText,
                            synced.failure());
  return synced;
}

}  // namespace study
