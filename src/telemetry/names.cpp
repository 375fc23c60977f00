#include "telemetry/names.h"

#include "db/cases.h"
#include "db/documents.h"

namespace telemetry {

SensitiveNames collect_sensitive_names(const std::filesystem::path& db_path,
                                       const std::optional<std::string>& case_id) {
  SensitiveNames names;
  if (db_path.empty()) return names;
  try {
    auto cases = db::list_cases(db_path);
    if (!cases.ok()) return names;
    for (const auto& c : cases.value()) {
      if (case_id && c.id != *case_id) continue;
      names.cases.push_back(c.name);
      auto docs = db::list_documents(db_path, c.id);
      if (!docs.ok()) continue;
      for (const auto& d : docs.value()) {
        names.docs.push_back(d.doc_title);
        if (d.file_name) names.docs.push_back(*d.file_name);
      }
    }
  } catch (...) {
  }
  return names;
}

}  // namespace telemetry
