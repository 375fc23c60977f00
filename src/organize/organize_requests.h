// The request records of the organisation commands (dossier, filing, semantic plans), read
// from the command's `req` object (snake_case keys). A missing required field or a value of
// the wrong type refuses the record ("missing field `case_id`", "invalid type: …"); an
// explicit null for an optional field counts as absent; unknown keys are ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace organize {

// Carries the arguments of the organisation commands from JSON to the code that runs them, with
// one reader function per request record. A reader answers either a complete record or a failure,
// so code that holds a record need not look at the JSON again. Optional members keep "not given"
// apart from a given value, and the defaults are chosen where the record is used:
// semantic_plans.cpp, for instance, takes "zh" for an absent `lang`. Members of type Json carry
// caller data whose inner shape these types do not describe.
struct ProposeOrganizeRequest {
  std::string case_id;
  std::optional<std::vector<std::string>> doc_ids;
  std::string mode;
  std::optional<std::string> thinking;
  std::optional<bool> use_catalog;
  std::optional<std::vector<std::string>> catalog_ids;
  std::optional<std::string> split_granularity;
  std::optional<std::string> explicit_party;
};

struct DetectCatalogsRequest {
  std::string case_id;
  std::optional<std::vector<std::string>> doc_ids;
};

// One element of ApplyOrganizeRequest::groups, not a request in itself. It is the one record here
// that is also written back to JSON, so a new member needs a place in to_json as well as in the
// reading.
struct OrganizeGroupInput {
  std::string title;
  std::string doc_type;
  std::optional<double> confidence;
  std::vector<std::string> page_ids;
  std::optional<std::string> submitting_party;
  std::optional<std::string> party_reason;
  std::optional<std::string> material_role;
  std::optional<std::string> evidence_no;
  std::optional<std::string> bundle_parent;
};
// All nine keys in field order, absent ones as null.
common::OJson to_json(const OrganizeGroupInput& g);

struct ApplyOrganizeRequest {
  std::string case_id;
  std::vector<OrganizeGroupInput> groups;
};

struct ProposeFilingRequest {
  std::string case_id;
  std::optional<std::string> profile;
  std::optional<std::string> lang;
  std::optional<std::string> side;
  std::optional<bool> minimal;
};

struct ExportFoldersRequest {
  std::string case_id;
  std::string target_dir;
  std::optional<std::string> profile;
  std::optional<std::string> lang;
  std::optional<std::string> side;
  std::optional<bool> minimal;
  std::optional<bool> include_source;
  std::optional<common::Json> overrides;
};

struct AuditFolderRequest {
  std::string target_dir;
  std::optional<std::string> lang;
  std::optional<bool> write_report;
};

// An absent `mode` is treated as "auto". `thinking` matters only when a model endpoint is found; a
// plan made by the rules does not receive it.
struct ProposeSemanticOrganizeRequest {
  std::string case_id;
  std::optional<std::string> mode;
  std::optional<std::string> instruction;
  std::optional<std::string> profile;
  std::optional<std::string> lang;
  std::optional<std::string> side;
  std::optional<bool> minimal;
  std::optional<std::string> thinking;
};

// `items` is handed on unchanged. Absent flags do not all mean false: the first two count as true,
// `use_custom_folders` as false.
struct ApplySemanticOrganizeRequest {
  std::string case_id;
  common::Json items;
  std::optional<bool> apply_renames;
  std::optional<bool> lock_standard_folders;
  std::optional<bool> use_custom_folders;
};

// An absent `include_source` counts as true; absent summary and instruction are sent as empty
// strings.
struct ExportSemanticFoldersRequest {
  std::string case_id;
  std::string target_dir;
  common::Json custom_folders;
  common::Json items;
  std::optional<std::string> plan_summary;
  std::optional<std::string> instruction;
  std::optional<bool> include_source;
};

common::Result<ProposeOrganizeRequest> read_propose_organize_request(const common::Json& v);
common::Result<DetectCatalogsRequest> read_detect_catalogs_request(const common::Json& v);
common::Result<ApplyOrganizeRequest> read_apply_organize_request(const common::Json& v);
common::Result<ProposeFilingRequest> read_propose_filing_request(const common::Json& v);
common::Result<ExportFoldersRequest> read_export_folders_request(const common::Json& v);
common::Result<AuditFolderRequest> read_audit_folder_request(const common::Json& v);
common::Result<ProposeSemanticOrganizeRequest> read_propose_semantic_request(const common::Json& v);
common::Result<ApplySemanticOrganizeRequest> read_apply_semantic_request(const common::Json& v);
common::Result<ExportSemanticFoldersRequest> read_export_semantic_request(const common::Json& v);

}  // namespace organize
