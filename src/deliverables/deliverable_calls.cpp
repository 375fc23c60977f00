/*
 * Runs the sidecar's deliverable verbs: a function builds a JSON document, sends it on standard
 * input and hands back the parsed reply. The model verbs go through run_model_verb, which looks up
 * the project and its model endpoint before the call; the format check and the Word exports build
 * smaller documents of their own. An export settles its output path, prepares the folder, makes
 * the call and then records the reply, in that order. The Markdown export may also hold an empty
 * placeholder under its chosen name while the call runs, and gives it up on failure.
 */
#include "deliverables/deliverable_calls.h"
#include "common/output_path.h"
#include "exports/export_temps.h"
#include "files/export_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/utf8.h"
#include "db/cases.h"
#include "deliverables/deliverables.h"
#include "deliverables/export_folder.h"
#include "sidecar/cli_call.h"
#include "state/settings.h"
#include "state/text_util.h"
#include "study/academic.h"
#include "study/academic_call.h"

namespace deliverables {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWordExportLabel = "导出学术排版 Word 文档失败";

// A Word export's failure is the deliverable export's failure (study.export_failed, the cause
// after the words as its detail); a refused output place keeps its own kind, and an answer the
// core could not read keeps its words without one.
common::Error word_export_failure(const common::Error& failure) {
  // The prefix test tells the two labelled forms apart. "导出学术排版 Word 文档失败: disk full" starts with
  // the label and ": " and goes on to get the kind; the unreadable-reply form has "（" straight
  // after the label, so it is returned as it came.
  if (sidecar::has_own_kind(failure) ||
      !failure.text.starts_with(std::string(kWordExportLabel) + ": "))
    return failure;
  return study::labelled_failure(study::AcademicErrorKind::kExportFailed, kWordExportLabel,
                                 failure);
}
// Counted in characters, not bytes. At four UTF-8 bytes each, 48 characters take 192 bytes, and
// "_999.docx" adds 9, which gives 201 and stays under the usual 255-byte limit for a file name.
constexpr std::size_t kStemChars = 48;
// The error text in claim_export_file_name spells this number out, so the two have to change
// together.
constexpr int kLastNumber = 999;

common::Json lawyer_profile(const state::AppState& app) {
  return state::lawyer_profile_to_json(app.get_settings().lawyer_profile);
}

// The payload comes first, so an unknown project or a refused endpoint ends the work before the
// sidecar is called. Those failures go back without `label`, which is for the call itself.
common::Result<common::Json> run_model_verb(const state::AppState& app, std::string_view verb,
                                            std::vector<std::string> args,
                                            const std::string& case_id, const common::Json& params,
                                            const OptText& thinking, std::string_view label) {
  auto payload = build_deliverable_llm_payload(app, case_id, params, thinking);
  if (!payload) return payload;
  return run_deliverable_cli_json(app, verb, args, *payload, label);
}

// The listed characters are the ones Windows refuses in file names; "/" would also split the path
// on other systems. The argument must be a decoded character: a negative value would pass as below
// 0x20, so deliverable_file_stem sorts those out first.
bool is_replaced_in_stem(std::int32_t cp) {
  switch (cp) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      // A control character would end or garble the path (a NUL cuts it).
      return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  }
}

// Creates the file only when nothing (not even a dangling link) has the name.
enum class Claim { kTaken, kClaimed, kUnclaimable };
// O_EXCL makes the test for the name and its creation one step, so two exports running at once
// cannot both get it. The descriptor is closed at once because the placeholder holds the name by
// existing; the sidecar is given the path, not the descriptor.
Claim try_claim(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Claim::kClaimed;
  }
  // The caller goes on to the next number after kTaken. Another cause, such as a missing folder or
  // no write permission, concerns the place and not the name, so trying more numbers would not
  // help.
  return errno == EEXIST ? Claim::kTaken : Claim::kUnclaimable;
}

void release_claim(const fs::path& p) {
  // The error-code forms do not throw, so the export's own failure is still what the user hears
  // about. symlink_status does not follow a link, so a link found under the name is left alone.
  std::error_code ec;
  // Only the empty placeholder goes; a file the export managed to write stays.
  if (fs::is_regular_file(fs::symlink_status(p, ec)) && fs::file_size(p, ec) == 0 && !ec) {
    fs::remove(p, ec);
  }
}

}  // namespace

common::Result<common::Json> run_deliverable_cli_json(const state::AppState& app,
                                                      std::string_view verb,
                                                      const std::vector<std::string>& args,
                                                      const common::Json& payload,
                                                      std::string_view label) {
  std::string l(label);
  sidecar::CallMessages m{l, l, l, false, l + "（JSON 解析失败）", false, l};
  // The verb comes first and the flag last, for example: deliverable-lint, --case-id=c1,
  // --config-stdin. With the payload on standard input, the endpoint's key stays out of the
  // argument list, which other processes can often read.
  std::vector<std::string> full;
  full.reserve(args.size() + 2);
  full.emplace_back(verb);
  full.insert(full.end(), args.begin(), args.end());
  full.emplace_back("--config-stdin");
  return sidecar::run_json_call(sidecar::core_cli_command(app, full), sidecar::config_text(payload),
                                m);
}

common::Result<common::Json> build_deliverable_llm_payload(const state::AppState& app,
                                                           const std::string& case_id,
                                                           const common::Json& params,
                                                           const OptText& thinking) {
  // The project is read first because its security level decides which model endpoint may be used.
  // No payload is made when either step fails.
  auto found = db::get_case(app.get_db_path(), case_id);
  if (!found) return found.failure();
  auto endpoint = app.resolve_endpoint(found->security_level, "llm");
  if (!endpoint) return endpoint.failure();
  // Without a choice by the caller, `thinking` is sent as "disabled", so the key is present in
  // both cases.
  return common::Json{{"vlm", sidecar::endpoint_json(*endpoint)},
                      {"options", {{"thinking", thinking.value_or("disabled")}}},
                      {"lawyer_profile", lawyer_profile(app)},
                      {"params", params},
                      // what the model is asked to write its answer in
                      {"ui_lang", app.ui_lang()}};
}

common::Result<common::Json> generate_deliverable_outline(
    const state::AppState& app, const GenerateDeliverableOutlineArgs& args) {
  return run_model_verb(app, "deliverable-outline", {"--case-id=" + args.case_id}, args.case_id,
                        args.params, args.thinking, "生成文稿大纲失败");
}

common::Result<common::Json> generate_deliverable_draft(const state::AppState& app,
                                                        const GenerateDeliverableDraftArgs& args) {
  return run_model_verb(app, "deliverable-draft",
                        {"--case-id=" + args.case_id, "--deliverable-id=" + args.deliverable_id},
                        args.case_id, args.params, args.thinking, "生成研究文稿失败");
}

// The instruction is the whole of `params`. The draft's text is not sent from here; the request
// names the draft by its id.
common::Result<common::Json> revise_deliverable_draft(const state::AppState& app,
                                                      const ReviseDeliverableDraftArgs& args) {
  return run_model_verb(app, "deliverable-revise",
                        {"--case-id=" + args.case_id, "--deliverable-id=" + args.deliverable_id},
                        args.case_id, common::Json{{"instruction", args.instruction}},
                        args.thinking, "局部修订文稿失败");
}

// The text to check comes with the request and no deliverable id is passed, so an unsaved draft
// can be checked too. No model endpoint is looked up.
common::Result<common::Json> lint_deliverable(const state::AppState& app,
                                              const LintDeliverableArgs& args) {
  common::Json doc = {{"doc_kind", args.doc_kind},
                      {"content_markdown", args.content_markdown},
                      {"table_rows", args.table_rows.value_or(nullptr)},
                      {"ui_lang", app.ui_lang()}};  // the format check's findings
  return run_deliverable_cli_json(app, "deliverable-lint", {"--case-id=" + args.case_id}, doc,
                                  "格式规范体检失败");
}

common::Result<common::Json> export_deliverable_docx(const state::AppState& app,
                                                     const ExportDeliverableDocxArgs& args) {
  // From here on the checked path is used, not args.output_path: the folder, the sidecar and the
  // record must agree on one place.
  auto output = common::checked_output_file(args.output_path);
  if (!output) return common::with_words(std::string(kWordExportLabel) + ": ", output.failure());
  exports::prepare_export_folder(app.vault_root(), *output);
  // The scholar card's labels in the interface's language.
  common::Json doc = {{"lawyer_profile", lawyer_profile(app)}, {"ui_lang", app.ui_lang()}};
  auto r = run_deliverable_cli_json(
      app, "deliverable-export-docx",
      {"--deliverable-id=" + args.deliverable_id, "--output=" + *output}, doc, kWordExportLabel);
  if (!r) return word_export_failure(r.failure());
  // Reached after a successful call, so a failed export leaves no record.
  files::record_export_reply(*r, *output);
  return r;
}

// Walks the title one character at a time. utf8::next moves `i` past the character it read, so
// `start` to `i` is one whole character and the cut at 48 does not split one.
std::string deliverable_file_stem(const std::string& title) {
  std::string mapped;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < title.size() && count < kStemChars) {
    std::size_t start = i;
    std::int32_t cp = common::utf8::next(title, i);
    if (cp < 0) {
      // These bytes are U+FFFD, the replacement character; an undecodable piece counts as one
      // character of the 48.
      mapped += "\xEF\xBF\xBD";
    } else if (is_replaced_in_stem(cp)) {
      mapped += '_';
    } else {
      mapped.append(title, start, i - start);
    }
    ++count;
  }
  // Trimming follows the replacement, so a tab has already become "_" and stays, while a title of
  // spaces ends up empty and takes the default name. Leading spaces still use up part of the 48.
  std::string stem = state::trim_ws(mapped);
  return stem.empty() ? std::string("学术文稿") : stem;
}

common::Result<ClaimedName> claim_export_file_name(const fs::path& folder,
                                                   const std::string& stem) {
  // Number 1 has no suffix. With "X.docx" and "X_2.docx" in the folder, the third round claims
  // "X_3.docx".
  for (int n = 1; n <= kLastNumber; ++n) {
    std::string name = n == 1 ? stem + ".docx" : stem + "_" + std::to_string(n) + ".docx";
    fs::path candidate = folder / name;
    switch (try_claim(candidate)) {
      case Claim::kClaimed:
        return ClaimedName{candidate, true};
      case Claim::kUnclaimable:
        // Not an error here: the export still tries this path, and its failure then tells the real
        // cause. The false flag keeps the caller from removing a file it did not create.
        return ClaimedName{candidate, false};
      case Claim::kTaken:
        break;
    }
  }
  return common::Error{"「" + stem + ".docx」及编号 2 至 999 的同名文稿都已存在于 " +
                       state::utf8_lossy(folder.string()) + "，请清理后再导出"};
}

common::Result<common::Json> export_markdown_deliverable_docx(
    const state::AppState& app, const ExportMarkdownDeliverableDocxArgs& args) {
  // The title names the file and fills the document's properties: a NUL would cut both short.
  if (args.title.find('\0') != std::string::npos) {
    return common::with_words(std::string(kWordExportLabel) + ": ",
                              deliverable_error(DeliverableError::kTitleNul, {}));
  }
  auto chosen = common::checked_optional_output_file(args.output_path);
  if (!chosen) return common::with_words(std::string(kWordExportLabel) + ": ", chosen.failure());
  std::string output;
  // Set when this call created the placeholder itself. For a path given by the caller it stays
  // empty, so a failed export deletes nothing there.
  std::optional<fs::path> claim;
  if (*chosen) {
    output = **chosen;
  } else {
    fs::path folder = deliverables::resolve_default_deliverable_export_dir(
        app.get_db_path(), app.vault_root(), args.case_id);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the file is written
    auto name = claim_export_file_name(folder, deliverable_file_stem(args.title));
    // The label goes in front before word_export_failure sees the error, because that function
    // recognises an export failure by this prefix.
    if (!name)
      return word_export_failure(
          common::with_words(std::string(kWordExportLabel) + ": ", name.failure()));
    // The sidecar gets the path as valid UTF-8 text, while `claim` keeps the original path so that
    // a release finds the same file.
    output = state::utf8_lossy(name->path.string());
    if (name->claimed) claim = name->path;
  }
  exports::prepare_export_folder(app.vault_root(), output);
  common::Json doc = {{"doc_kind", args.doc_kind},
                      {"title", args.title},
                      {"content_markdown", args.content_markdown},
                      {"lawyer_profile", lawyer_profile(app)},
                      {"ui_lang", app.ui_lang()}};
  auto r = run_deliverable_cli_json(app, "deliverable-export-markdown",
                                    {"--case-id=" + args.case_id, "--output=" + output}, doc,
                                    kWordExportLabel);
  if (!r && claim) release_claim(*claim);
  if (!r) return word_export_failure(r.failure());
  files::record_export_reply(*r, output);  // never offered back as a source
  return r;
}

}  // namespace deliverables
