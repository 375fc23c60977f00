#include "organize/organize_requests.h"

#include "state/json_read.h"

namespace organize {

namespace {

using common::Json;

// Reads the fields of one record; the first refusal is kept and answered by `done`.
class Fields {
 public:
  Fields(const Json& v, const char* record) : v_(v) {
    if (!v.is_object()) {
      err_ = "invalid type: " + state::describe_json_value(v) + ", expected struct " + record;
    }
  }

  std::string text(const char* key) {
    const Json* f = field(key, true);
    if (f == nullptr) return {};
    if (!f->is_string()) return refuse(*f, "a string", key), std::string();
    return f->get<std::string>();
  }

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

  std::optional<double> opt_f64(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    if (!f->is_number()) return refuse(*f, "f64", key), std::nullopt;
    return f->get<double>();
  }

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
    if (f == nullptr) return Json();
    if (!f->is_array() && !f->is_null()) return refuse(*f, "a sequence", key), Json();
    return *f;
  }

  std::optional<Json> opt_any(const char* key) {
    const Json* f = field(key, false);
    if (f == nullptr || f->is_null()) return std::nullopt;
    return *f;
  }

  const Json* raw(const char* key) { return field(key, true); }

  void fail(std::string text) {
    if (!err_) err_ = std::move(text);
  }

  template <class T>
  common::Result<T> done(T value) {
    if (err_) return common::Error{*err_};
    return value;
  }

 private:
  const Json* field(const char* key, bool required) {
    if (err_) return nullptr;
    auto it = v_.find(key);
    if (it == v_.end()) {
      if (required) err_ = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }

  void refuse(const Json& found, const char* expected, const char* key) {
    if (!err_) err_ = state::type_error(found, expected, key).text;
  }

  std::vector<std::string> text_list(const Json& f, const char* key) {
    if (!f.is_array()) return refuse(f, "a sequence", key), std::vector<std::string>();
    std::vector<std::string> out;
    for (const Json& e : f) {
      if (!e.is_string()) return refuse(e, "a string", key), std::vector<std::string>();
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  const Json& v_;
  std::optional<std::string> err_;
};

common::Result<OrganizeGroupInput> read_group(const Json& v) {
  Fields f(v, "OrganizeGroupInput");
  OrganizeGroupInput g;
  g.title = f.text("title");
  g.doc_type = f.text("doc_type");
  g.confidence = f.opt_f64("confidence");
  g.page_ids = f.texts("page_ids");
  g.submitting_party = f.opt_text("submitting_party");
  g.party_reason = f.opt_text("party_reason");
  g.material_role = f.opt_text("material_role");
  g.evidence_no = f.opt_text("evidence_no");
  g.bundle_parent = f.opt_text("bundle_parent");
  return f.done(std::move(g));
}

}  // namespace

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

common::Result<ProposeOrganizeRequest> read_propose_organize_request(const Json& v) {
  Fields f(v, "ProposeOrganizeRequest");
  ProposeOrganizeRequest r;
  r.case_id = f.text("case_id");
  r.doc_ids = f.opt_texts("doc_ids");
  r.mode = f.text("mode");
  r.thinking = f.opt_text("thinking");
  r.use_catalog = f.opt_bool("use_catalog");
  r.catalog_ids = f.opt_texts("catalog_ids");
  r.split_granularity = f.opt_text("split_granularity");
  r.explicit_party = f.opt_text("explicit_party");
  return f.done(std::move(r));
}

common::Result<DetectCatalogsRequest> read_detect_catalogs_request(const Json& v) {
  Fields f(v, "DetectCatalogsRequest");
  DetectCatalogsRequest r;
  r.case_id = f.text("case_id");
  r.doc_ids = f.opt_texts("doc_ids");
  return f.done(std::move(r));
}

common::Result<ApplyOrganizeRequest> read_apply_organize_request(const Json& v) {
  Fields f(v, "ApplyOrganizeRequest");
  ApplyOrganizeRequest r;
  r.case_id = f.text("case_id");
  if (const Json* groups = f.raw("groups")) {
    if (!groups->is_array()) {
      f.fail(state::type_error(*groups, "a sequence", "groups").text);
    } else {
      for (const Json& g : *groups) {
        auto read = read_group(g);
        if (!read) {
          f.fail(read.error());
          break;
        }
        r.groups.push_back(std::move(*read));
      }
    }
  }
  return f.done(std::move(r));
}

common::Result<ProposeFilingRequest> read_propose_filing_request(const Json& v) {
  Fields f(v, "ProposeFilingRequest");
  ProposeFilingRequest r;
  r.case_id = f.text("case_id");
  r.profile = f.opt_text("profile");
  r.lang = f.opt_text("lang");
  r.side = f.opt_text("side");
  r.minimal = f.opt_bool("minimal");
  return f.done(std::move(r));
}

common::Result<ExportFoldersRequest> read_export_folders_request(const Json& v) {
  Fields f(v, "ExportFoldersRequest");
  ExportFoldersRequest r;
  r.case_id = f.text("case_id");
  r.target_dir = f.text("target_dir");
  r.profile = f.opt_text("profile");
  r.lang = f.opt_text("lang");
  r.side = f.opt_text("side");
  r.minimal = f.opt_bool("minimal");
  r.include_source = f.opt_bool("include_source");
  r.overrides = f.opt_any("overrides");
  return f.done(std::move(r));
}

common::Result<AuditFolderRequest> read_audit_folder_request(const Json& v) {
  Fields f(v, "AuditFolderRequest");
  AuditFolderRequest r;
  r.target_dir = f.text("target_dir");
  r.lang = f.opt_text("lang");
  r.write_report = f.opt_bool("write_report");
  return f.done(std::move(r));
}

common::Result<ProposeSemanticOrganizeRequest> read_propose_semantic_request(const Json& v) {
  Fields f(v, "ProposeSemanticOrganizeRequest");
  ProposeSemanticOrganizeRequest r;
  r.case_id = f.text("case_id");
  r.mode = f.opt_text("mode");
  r.instruction = f.opt_text("instruction");
  r.profile = f.opt_text("profile");
  r.lang = f.opt_text("lang");
  r.side = f.opt_text("side");
  r.minimal = f.opt_bool("minimal");
  r.thinking = f.opt_text("thinking");
  return f.done(std::move(r));
}

common::Result<ApplySemanticOrganizeRequest> read_apply_semantic_request(const Json& v) {
  Fields f(v, "ApplySemanticOrganizeRequest");
  ApplySemanticOrganizeRequest r;
  r.case_id = f.text("case_id");
  r.items = f.list("items");
  r.apply_renames = f.opt_bool("apply_renames");
  r.lock_standard_folders = f.opt_bool("lock_standard_folders");
  r.use_custom_folders = f.opt_bool("use_custom_folders");
  return f.done(std::move(r));
}

common::Result<ExportSemanticFoldersRequest> read_export_semantic_request(const Json& v) {
  Fields f(v, "ExportSemanticFoldersRequest");
  ExportSemanticFoldersRequest r;
  r.case_id = f.text("case_id");
  r.target_dir = f.text("target_dir");
  r.custom_folders = f.list("custom_folders");
  r.items = f.list("items");
  r.plan_summary = f.opt_text("plan_summary");
  r.instruction = f.opt_text("instruction");
  r.include_source = f.opt_bool("include_source");
  return f.done(std::move(r));
}

}  // namespace organize
