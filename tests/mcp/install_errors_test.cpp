// The connect and removal failures the interface words itself: each kind's name and its Chinese
// text made from its fields, against the table the interface's tests read too.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "mcp/install_errors.h"

namespace {

TEST(InstallErrorKinds, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  std::map<std::string, ErrorKindSample> left;
  // The project switch's refusal by level is checked beside its command (tests/app).
  for (auto& [name, sample] : table)
    if (name.rfind("mcp.", 0) == 0 && name != "mcp.level_refused") left.emplace(name, sample);
  using M = mcp::InstallErrorKind;
  check_error_kinds(
      {M::kCopyOnly, M::kNoAutoRemove, M::kConfigWriteFailed, M::kServerUnreachable,
       M::kNoOpenProject, M::kRemoveIncomplete, M::kPortPrivileged},
      [](M k, const common::ErrorFields& f) { return mcp::install_error(k, f); }, left);
  for (const auto& [name, sample] : left)
    ADD_FAILURE() << name << " is in the table but not in the core";
}

}  // namespace
