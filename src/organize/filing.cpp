/*
 * Builds the command lines for proposing, exporting, auditing, scanning and re-filing case
 * folders, and runs each through run_organize_call. Optional settings become flags only when they
 * hold something, so the sidecar sees no empty options. Export, an audit that writes its report,
 * and a finalize with a given folder pass check_target_dir first, and a refusal returns before a
 * process starts. Export alone sends a document on standard input, and the audit alone acts on the
 * reply, recording the report it names.
 */
#include "organize/filing.h"

#include "files/export_manifest.h"
#include "organize/organize_call.h"
#include "state/text_util.h"

namespace organize {

namespace {

// Holds bare pointers, which works because the callers pass string literals or failed_words
// results, both of which live as long as the program. Named members let a caller leave out `wait`,
// which then stays null and selects the fallback.
struct FilingWords {
  const char* start = nullptr;
  const char* exit = nullptr;
  const char* bad_reply = nullptr;
  const char* wait = nullptr;
};
// The verbs without a distinct waiting message report a failed wait with their start message.
sidecar::CallMessages filing_messages(const FilingWords& w) {
  return sidecar::CallMessages{.start_failed = w.start,
                               .wait_failed = w.wait ? w.wait : w.start,
                               .exit_failed = w.exit,
                               .condense_stderr = false,
                               .bad_reply = w.bad_reply,
                               .quote_stdout = false};
}

// Flag and value go out as one argument, with the value trimmed: "--lang" with " zh " adds
// "--lang=zh". An absent or blank value adds nothing.
void add_option(std::vector<std::string>& args, const char* flag,
                const std::optional<std::string>& value) {
  if (auto v = non_blank(value)) args.push_back(std::string(flag) + "=" + *v);
}

// Shared by the scan and the finalize, so both name the case and folder in the same way. Without a
// folder the --target-dir flag is left out altogether.
std::vector<std::string> incremental_args(const char* verb, const std::string& case_id,
                                          const std::optional<std::string>& target_dir) {
  std::vector<std::string> args = {verb, "--case-id=" + case_id};
  // The folder as given: a name may end in a space.
  if (auto dir = state::given_or_none(target_dir)) args.push_back("--target-dir=" + *dir);
  return args;
}

}  // namespace

common::Result<common::Json> propose_case_filing(const state::AppState& app,
                                                 const ProposeFilingRequest& req) {
  std::vector<std::string> args = {"filing-propose", "--case-id=" + req.case_id};
  add_option(args, "--profile", req.profile);
  add_option(args, "--lang", req.lang);
  add_option(args, "--side", req.side);
  if (req.minimal.value_or(false)) args.emplace_back("--minimal");
  return run_organize_call(app, OrganizeError::kFilingFailed, args,
                           filing_messages({.start = "启动文献归档预案脚本失败",
                                            .exit = failed_words(OrganizeError::kFilingFailed),
                                            .bad_reply = "解析文献归档预案 JSON 失败"}));
}

common::Result<common::Json> export_case_folders(const state::AppState& app,
                                                 const ExportFoldersRequest& req) {
  // Built before the folder check because its exit words also open the refusal text, so a bad
  // folder and a failed process read as the same failed export.
  const sidecar::CallMessages m =
      filing_messages({.start = "启动标准文献目录导出失败",
                       .exit = failed_words(OrganizeError::kExportFailed),
                       .bad_reply = "解析实体文献目录导出结果失败",
                       .wait = "等待标准文献目录导出失败"});
  if (auto ok = check_target_dir(req.target_dir, m.exit_failed); !ok) {
    return ok.failure();
  }
  std::vector<std::string> args = {"filing-export", "--case-id=" + req.case_id,
                                   "--target-dir=" + req.target_dir, "--config-stdin"};
  add_option(args, "--profile", req.profile);
  add_option(args, "--lang", req.lang);
  add_option(args, "--side", req.side);
  if (req.minimal.value_or(false)) args.emplace_back("--minimal");
  // Only an explicit false adds the flag; an absent include_source counts as true.
  if (!req.include_source.value_or(true)) args.emplace_back("--md-only");
  // --config-stdin is always on the command line, so a document is always sent. It stays {} when
  // overrides are absent or null, and also when dump throws, as it does on text that is not valid
  // UTF-8.
  std::string doc = "{}";
  if (req.overrides && !req.overrides->is_null()) {
    try {
      doc = req.overrides->dump();
    } catch (const std::exception&) {
      doc = "{}";
    }
  }
  return run_organize_call(app, OrganizeError::kExportFailed, args, doc, m);
}

common::Result<common::Json> audit_case_folder(const state::AppState& app,
                                               const AuditFolderRequest& req) {
  // With its report the audit writes into the folder: the rule of every folder an export fills.
  if (req.write_report.value_or(false)) {
    if (auto ok = check_target_dir(req.target_dir, failed_words(OrganizeError::kAuditFailed)); !ok)
      return ok.failure();
  }
  // The audit works from the folder alone, so no case id is passed.
  std::vector<std::string> args = {"filing-audit", "--target-dir=" + req.target_dir};
  add_option(args, "--lang", req.lang);
  if (req.write_report.value_or(false)) args.emplace_back("--write-report");
  args.push_back("--ui-lang=" + app.ui_lang());  // the report's headings
  // Kept in a variable because the report path must be read from it before it is returned.
  auto reply = run_organize_call(app, OrganizeError::kAuditFailed, args,
                                 filing_messages({.start = "启动文献目录体检脚本失败",
                                                  .exit = failed_words(OrganizeError::kAuditFailed),
                                                  .bad_reply = "解析文献目录体检结果失败"}));
  // The report is the program's own file: its folder's export manifest says so, and the import's
  // scans leave it out by that (never by its name).
  if (reply.ok() && reply->is_object()) {
    // A reply with no report_path, or with one that is empty or not a string, records nothing. The
    // caller gets the reply unchanged either way.
    auto path = reply->find("report_path");
    if (path != reply->end() && path->is_string() && !path->get<std::string>().empty())
      files::record_export(path->get<std::string>());
  }
  return reply;
}

common::Result<common::Json> scan_incremental_case_folder(
    const state::AppState& app, const ScanIncrementalCaseFolderArgs& args) {
  return run_organize_call(
      app, OrganizeError::kScanFailed,
      incremental_args("filing-scan-incremental", args.case_id, args.target_dir),
      filing_messages({.start = "启动增量扫描脚本失败",
                       .exit = failed_words(OrganizeError::kScanFailed),
                       .bad_reply = "解析增量扫描结果失败"}));
}

common::Result<common::Json> finalize_incremental_sync(const state::AppState& app,
                                                       const FinalizeIncrementalSyncArgs& args) {
  const sidecar::CallMessages m =
      filing_messages({.start = "启动增量归位同步失败",
                       .exit = failed_words(OrganizeError::kFinalizeFailed),
                       .bad_reply = "解析增量归位结果失败"});
  // Read through given_or_none just as incremental_args reads it, so the path checked is the path
  // sent. With no folder given there is nothing to check, and the call goes ahead without the
  // flag.
  if (auto t = state::given_or_none(args.target_dir)) {
    if (auto ok = check_target_dir(*t, m.exit_failed); !ok) return ok.failure();
  }
  return run_organize_call(
      app, OrganizeError::kFinalizeFailed,
      incremental_args("filing-finalize-incremental", args.case_id, args.target_dir), m);
}

}  // namespace organize
