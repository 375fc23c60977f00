// The shared steps of the organisation verbs (dossier, filing, semantic plans): one sidecar
// process per call, one JSON value back, the project's language-model endpoint when a verb
// works with a model, and the checks that keep the verbs' writes where the user chose.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/cases.h"
#include "sidecar/cli_call.h"
#include "state/app_state.h"
#include "state/endpoint.h"

namespace organize {

// The organizing calls, each the kind of its failure (the call's own words, then the cause as the
// field "detail"); a failure of a kind of its own (a busy database) keeps that.
enum class OrganizeError {
  kCatalogsFailed,        // detecting catalogs and bibliographies
  kPlanFailed,            // proposing an organization of the documents
  kApplyFailed,           // applying that organization
  kFilingFailed,          // proposing the filing of the documents
  kExportFailed,          // exporting the filing folders
  kAuditFailed,           // auditing a folder
  kScanFailed,            // scanning the project folder for new files
  kFinalizeFailed,        // putting new files in their places
  kSemanticPlanFailed,    // proposing an organization by meaning
  kSemanticApplyFailed,   // applying it
  kSemanticExportFailed,  // exporting its folders
};
std::string_view error_kind_name(OrganizeError kind);
// The call's words for its failure ("检测目录/题录失败"), which the cause follows after ": ".
const char* failed_words(OrganizeError kind);
// The failure of `kind` with the cause in "detail": "{failed_words}: {detail}". A call that did
// not start, or whose answer could not be read, has its own words before the same detail.
common::Error organize_error(OrganizeError kind, common::ErrorFields fields);

// Runs the core command line with `args`; `stdin_doc` (when given) goes to standard input
// through a pipe, else standard input is the null device. A failure is of `kind`. `secret` (an
// API key sent on standard input) is masked wherever it would appear in an error text.
common::Result<common::Json> run_organize_call(const state::AppState& app, OrganizeError kind,
                                               const std::vector<std::string>& args,
                                               const std::optional<std::string>& stdin_doc,
                                               const sidecar::CallMessages& messages,
                                               const std::string& secret = {});
// As above, for a call without a document (so with no key to mask).
common::Result<common::Json> run_organize_call(const state::AppState& app, OrganizeError kind,
                                               const std::vector<std::string>& args,
                                               const sidecar::CallMessages& messages);

// `text` with every occurrence of `secret` masked (nothing to mask when it is short).
std::string mask_secret(std::string text, const std::string& secret);

// A folder a verb writes into must be given as an absolute path, taken as given, and be a folder
// an export may fill (common::checked_output_folder); the refusal is worded as the verb's
// failure, each with its kind: "{exit_failed}: 未指定目标文件夹" (output.missing) /
// "{exit_failed}: 目标文件夹必须是绝对路径：{dir}" / "{exit_failed}: " and the folder rule's cause.
common::Status check_target_dir(const std::string& target_dir, const std::string& exit_failed);

// The trimmed text when it is not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& v);

}  // namespace organize
