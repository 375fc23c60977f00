/*
 * Turns JSON requests into the typed structs the organizing verbs take, and writes a group back
 * out as JSON. Each reader lists its keys with member(), and read_record passes them to a Fields
 * object, where the C++ type of each struct member selects the check and conversion. Fields keeps
 * the first refusal and skips the remaining reads, so done() answers either a complete struct or
 * that one error. Groups nest: reading a list of them runs read_group, and so read_record again,
 * for each element.
 */
#include "organize/organize_requests.h"

#include "state/json_read.h"

namespace organize {

namespace {

using common::Json;

// Reads the fields of one record; the first refusal is kept and answered by `done`.
class Fields {
 public:
  // A value that is not an object is refused here without throwing. The stored error makes field()
  // return early, so find is not run on such a value.
  Fields(const Json& v, const char* record) : v_(v) {
    if (!v.is_object()) {
      err_ = "invalid type: " + state::describe_json_value(v) + ", expected struct " + record;
    }
  }

  // Required, and null is refused like any other value that is not a string. The empty string
  // returned on refusal is only a placeholder, since done() then answers the error.
  std::string text(const char* key) {
    const Json* f = field(key, true);
    if (f == nullptr) return {};
    if (!f->is_string()) return refuse(*f, "a string", key), std::string();
    return f->get<std::string>();
  }

  // A missing key and an explicit null both read as absent; a value of another type is refused,
  // not ignored.
  std::optional<std::string> opt_text(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    if (!f->is_string()) return refuse(*f, "a string", key), std::nullopt;
    return f->get<std::string>();
  }

  std::optional<bool> opt_bool(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    if (!f->is_boolean()) return refuse(*f, "a boolean", key), std::nullopt;
    return f->get<bool>();
  }

  // is_number accepts integers too, so 1 reads as 1.0, while the string "1" is refused.
  std::optional<double> opt_f64(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    if (!f->is_number()) return refuse(*f, "f64", key), std::nullopt;
    return f->get<double>();
  }

  // Required: unlike in opt_texts, a missing key or null is refused here. An empty list is
  // accepted.
  std::vector<std::string> texts(const char* key) {
    const Json* f = field(key, true);
    if (f == nullptr) return {};
    return text_list(*f, key);
  }

  std::optional<std::vector<std::string>> opt_texts(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    return text_list(*f, key);
  }

  // A list, passed on as it came; null stands for none. Required.
  Json list(const char* key) {
    const Json* f = field(key, true);
    // The null returned here goes with a stored refusal, whereas a null found in the input is
    // passed on without one.
    if (f == nullptr) return Json();
    if (!f->is_array() && !f->is_null()) return refuse(*f, "a sequence", key), Json();
    return *f;
  }

  // Takes a value of any type but null, so checking its shape is left to whoever uses it.
  std::optional<Json> opt_any(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    return *f;
  }

  // One member of a record, read by its type.
  void read(const char* key, std::string& out) { out = text(key); }
  // The declared type of the struct member decides whether its key is required: the optional types
  // may be missing or null, the others may not. Changing a member from std::string to
  // std::optional<std::string> therefore loosens the request. A type with no overload, such as
  // plain bool, does not compile.
  void read(const char* key, std::optional<std::string>& out) { out = opt_text(key); }
  void read(const char* key, std::optional<bool>& out) { out = opt_bool(key); }
  void read(const char* key, std::optional<double>& out) { out = opt_f64(key); }
  void read(const char* key, std::vector<std::string>& out) { out = texts(key); }
  void read(const char* key, std::optional<std::vector<std::string>>& out) { out = opt_texts(key); }
  void read(const char* key, Json& out) { out = list(key); }
  void read(const char* key, std::optional<Json>& out) { out = opt_any(key); }
  // Defined further down, because it calls read_group, which itself needs the complete Fields
  // class.
  void read(const char* key, std::vector<OrganizeGroupInput>& out);

  const Json* raw(const char* key) { return field(key, true); }

  // Later refusals are dropped, so the caller sees the earliest one.
  void fail(std::string text) {
    if (!err_) err_ = std::move(text);
  }

  template <class T>
  common::Result<T> done(T value) {
    // The value may be half filled when a read was refused, so it is answered only when no error
    // is stored.
    if (err_) return common::Error{*err_};
    return value;
  }

 private:
  // Every read goes through here. Null means an earlier refusal, a missing required key (stored as
  // an error now) or a missing optional key (no error), so callers simply return their empty
  // value. The pointer refers into the input and is not a copy.
  const Json* field(const char* key, bool required) {
    if (err_) return nullptr;
    auto it = v_.find(key);
    if (it == v_.end()) {
      if (required) err_ = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }

  // Returns nothing, so callers join it with their placeholder by the comma operator, as in
  // `return refuse(...), std::nullopt`.
  void refuse(const Json& found, const char* expected, const char* key) {
    if (!err_) err_ = state::type_error(found, expected, key).text;
  }

  // One bad element refuses the whole list: ["a", 3] stops at 3, and the "a" already collected is
  // dropped.
  std::vector<std::string> text_list(const Json& f, const char* key) {
    if (!f.is_array()) return refuse(f, "a sequence", key), std::vector<std::string>();
    std::vector<std::string> out;
    for (const Json& e : f) {
      if (!e.is_string()) return refuse(e, "a string", key), std::vector<std::string>();
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  // Only a reference, so the JSON value must outlive the reader. read_record meets this by keeping
  // its Fields object local.
  const Json& v_;
  std::optional<std::string> err_;
};

// A record's member and the key it is read from.
template <class R, class T>
struct Member {
  const char* key;
  T R::*ptr;
};

// Lets the compiler deduce the struct and member types, so the readers need not spell them out for
// each key.
template <class R, class T>
Member<R, T> member(const char* key, T R::*ptr) {
  return {key, ptr};
}

// Reads the members in the order given; the first refusal is the answer.
template <class R, class... T>
common::Result<R> read_record(const Json& v, const char* record, Member<R, T>... members) {
  // The fold over the comma operator runs left to right, so the order of the member() calls
  // decides which fault is reported. For {"doc_ids": 5} read as DetectCatalogsRequest, the missing
  // case_id is stored first and doc_ids is never looked at.
  Fields f(v, record);
  R r;
  (f.read(members.key, r.*members.ptr), ...);
  return f.done(std::move(r));
}

// Reads the same nine keys that to_json writes; a key renamed in one must be renamed in the other.
common::Result<OrganizeGroupInput> read_group(const Json& v) {
  using R = OrganizeGroupInput;
  return read_record(
      v, "OrganizeGroupInput", member("title", &R::title), member("doc_type", &R::doc_type),
      member("confidence", &R::confidence), member("page_ids", &R::page_ids),
      member("submitting_party", &R::submitting_party), member("party_reason", &R::party_reason),
      member("material_role", &R::material_role), member("evidence_no", &R::evidence_no),
      member("bundle_parent", &R::bundle_parent));
}

void Fields::read(const char* key, std::vector<OrganizeGroupInput>& out) {
  const Json* groups = raw(key);
  if (groups == nullptr) return;
  // Null is refused here, unlike in list(), because a null is not an array.
  if (!groups->is_array()) return fail(state::type_error(*groups, "a sequence", key).text);
  for (const Json& g : *groups) {
    auto read = read_group(g);
    // The group's own message is passed up without its position in the list. Groups already in
    // `out` do no harm, as done() discards the struct once an error is stored.
    if (!read) return fail(read.error());
    out.push_back(std::move(*read));
  }
}

}  // namespace

// All nine keys are written even when a member has no value, so each group sent to the sidecar has
// the same set of keys.
common::OJson to_json(const OrganizeGroupInput& g) {
  common::OJson o = common::OJson::object();
  o["title"] = g.title;
  o["doc_type"] = g.doc_type;
  o["confidence"] = common::or_null(g.confidence);
  o["page_ids"] = g.page_ids;
  o["submitting_party"] = common::or_null(g.submitting_party);
  o["party_reason"] = common::or_null(g.party_reason);
  o["material_role"] = common::or_null(g.material_role);
  o["evidence_no"] = common::or_null(g.evidence_no);
  o["bundle_parent"] = common::or_null(g.bundle_parent);
  return o;
}

// The mode is not compared with a list of allowed values here; propose_dossier_organization treats
// whatever differs from "llm" as rules.
common::Result<ProposeOrganizeRequest> read_propose_organize_request(const Json& v) {
  using R = ProposeOrganizeRequest;
  return read_record(v, "ProposeOrganizeRequest", member("case_id", &R::case_id),
                     member("doc_ids", &R::doc_ids), member("mode", &R::mode),
                     member("thinking", &R::thinking), member("use_catalog", &R::use_catalog),
                     member("catalog_ids", &R::catalog_ids),
                     member("split_granularity", &R::split_granularity),
                     member("explicit_party", &R::explicit_party));
}

// The struct name passed along shows up only in the refusal of a value that is not an object:
// "expected struct DetectCatalogsRequest".
common::Result<DetectCatalogsRequest> read_detect_catalogs_request(const Json& v) {
  using R = DetectCatalogsRequest;
  return read_record(v, "DetectCatalogsRequest", member("case_id", &R::case_id),
                     member("doc_ids", &R::doc_ids));
}

// One malformed group refuses the whole request, so no partial set of groups reaches the apply
// step.
common::Result<ApplyOrganizeRequest> read_apply_organize_request(const Json& v) {
  using R = ApplyOrganizeRequest;
  return read_record(v, "ApplyOrganizeRequest", member("case_id", &R::case_id),
                     member("groups", &R::groups));
}

// A blank profile, lang or side is accepted as text here and dropped later by add_option.
common::Result<ProposeFilingRequest> read_propose_filing_request(const Json& v) {
  using R = ProposeFilingRequest;
  return read_record(v, "ProposeFilingRequest", member("case_id", &R::case_id),
                     member("profile", &R::profile), member("lang", &R::lang),
                     member("side", &R::side), member("minimal", &R::minimal));
}

// Only the JSON type of target_dir is checked here; whether the folder may be used is decided by
// check_target_dir in export_case_folders.
common::Result<ExportFoldersRequest> read_export_folders_request(const Json& v) {
  using R = ExportFoldersRequest;
  return read_record(v, "ExportFoldersRequest", member("case_id", &R::case_id),
                     member("target_dir", &R::target_dir), member("profile", &R::profile),
                     member("lang", &R::lang), member("side", &R::side),
                     member("minimal", &R::minimal), member("include_source", &R::include_source),
                     member("overrides", &R::overrides));
}

// No case_id is read, since the audit is addressed by its folder.
common::Result<AuditFolderRequest> read_audit_folder_request(const Json& v) {
  using R = AuditFolderRequest;
  return read_record(v, "AuditFolderRequest", member("target_dir", &R::target_dir),
                     member("lang", &R::lang), member("write_report", &R::write_report));
}

common::Result<ProposeSemanticOrganizeRequest> read_propose_semantic_request(const Json& v) {
  using R = ProposeSemanticOrganizeRequest;
  return read_record(v, "ProposeSemanticOrganizeRequest", member("case_id", &R::case_id),
                     member("mode", &R::mode), member("instruction", &R::instruction),
                     member("profile", &R::profile), member("lang", &R::lang),
                     member("side", &R::side), member("minimal", &R::minimal),
                     member("thinking", &R::thinking));
}

// Keys not listed are passed over without a refusal, here as in the other readers, so a misspelled
// optional key simply reads as absent.
common::Result<ApplySemanticOrganizeRequest> read_apply_semantic_request(const Json& v) {
  using R = ApplySemanticOrganizeRequest;
  return read_record(v, "ApplySemanticOrganizeRequest", member("case_id", &R::case_id),
                     member("items", &R::items), member("apply_renames", &R::apply_renames),
                     member("lock_standard_folders", &R::lock_standard_folders),
                     member("use_custom_folders", &R::use_custom_folders));
}

common::Result<ExportSemanticFoldersRequest> read_export_semantic_request(const Json& v) {
  using R = ExportSemanticFoldersRequest;
  // In this order a bad target_dir is reported before a bad custom_folders or items.
  return read_record(
      v, "ExportSemanticFoldersRequest", member("case_id", &R::case_id),
      member("target_dir", &R::target_dir), member("custom_folders", &R::custom_folders),
      member("items", &R::items), member("plan_summary", &R::plan_summary),
      member("instruction", &R::instruction), member("include_source", &R::include_source));
}

}  // namespace organize
