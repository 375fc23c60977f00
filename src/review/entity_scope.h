// Admitting documents to the project's party extraction: stores the chosen documents' entity
// scope ("auto", "approved" or "excluded") and runs the sidecar's parties-only extraction, so
// that the persons follow the new scope at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace review {

struct EntityScopeResult {
  std::int64_t updated = 0;
};

common::OJson to_json(const EntityScopeResult& r);

inline constexpr const char* kPartyRefreshLabel = "刷新课题学者与机构名录失败";

// The full schema step; the project's party-refresh slot (two waits at most, then on without
// it); the status update (committed before the extraction); the extraction, which runs even
// when nothing changed. Answers the number of document rows the update matched.
common::Result<std::int64_t> set_document_entity_scope(state::AppState& state,
                                                       const std::string& case_id,
                                                       const std::vector<std::string>& doc_ids,
                                                       const std::string& status);

}  // namespace review
