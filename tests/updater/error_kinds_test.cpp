// The sign-in and update failures the interface words itself: each kind's name and its Chinese
// text made from its fields, against the table the interface's tests read too.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "auth/auth_errors.h"
#include "updater/updater_errors.h"

namespace {

TEST(ErrorKinds, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using A = auth::AuthErrorKind;
  check_error_kinds([](A k, const common::ErrorFields& f) { return auth::auth_error(k, f); }, left);
  using U = updater::UpdaterErrorKind;
  check_error_kinds([](U k, const common::ErrorFields& f) { return updater::updater_error(k, f); },
                    left);
  // The other subsystems' kinds are checked beside them (tests/mcp, tests/common, tests/app,
  // tests/db, tests/ai (the translation's and the chat's too), tests/state, tests/mirror,
  // tests/pages, tests/review (the analysis' and the records'), tests/redaction,
  // tests/deliverables, tests/sidecar (an engine's answer); the folder bindings' and stale edits'
  // in tests/db, the export's in tests/app, the folder prompt's in tests/shell); the model probe's
  // by the stand-in's tests (runtime/tests).
  for (const auto& [name, sample] : left) {
    bool elsewhere = false;
    for (const char* prefix :
         {"mcp.",          "output.",   "app.",        "case_groups.",  "ai.",
          "probe.",        "db.",       "documents.",  "case_folders.", "edits.",
          "import.",       "plans.",    "live_audio.", "search.",       "endpoint.",
          "settings.",     "cases.",    "study.",      "mirror.",       "translate.",
          "chat.",         "pages.",    "analysis.",   "redaction.",    "review.",
          "deliverables.", "engine.",   "native_doc.", "staging.",      "batch.",
          "case_vocab.",   "organize.", "browse."})
      elsewhere = elsewhere || name.rfind(prefix, 0) == 0;
    if (!elsewhere) ADD_FAILURE() << name << " is in the table but not in the core";
  }
}

}  // namespace
