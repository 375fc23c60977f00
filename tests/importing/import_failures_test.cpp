// An item's import failure has a kind the interface words: each kind's text from its fields, the
// kind an engine code falls under, and the kind on the failed item's event.
#include <gtest/gtest.h>

#include "../support/error_kinds_table.h"
#include "importing/batch_import.h"
#include "importing/import_failures.h"
#include "importing/import_item.h"
#include "importing/staging.h"

namespace {

using importing::ImportFailure;

TEST(ImportFailures, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using K = ImportFailure;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return importing::import_failure(k, f); }, table);
}

// The refusals of a batch before it starts, and of putting dropped files into the project folder.
TEST(ImportRefusals, EveryKindIsInTheSharedTableWithItsText) {
  auto table = error_kinds_table();
  using I = importing::ImportErrorKind;
  check_error_kinds([](I k, const common::ErrorFields& f) { return importing::import_error(k, f); },
                    table);
  using S = importing::StagingError;
  check_error_kinds(
      [](S k, const common::ErrorFields& f) { return importing::staging_error(k, f); }, table);
}

TEST(ImportFailures, AnEngineCodeFallsUnderItsKindAndAnyOtherUnderTheEnginesFailure) {
  struct Case {
    std::string code;
    std::string kind;
    common::ErrorFields fields;
  } cases[] = {
      {"PDF_ENCRYPTED", "import.pdf_encrypted", {{"detail", "pdfinfo: x"}}},
      {"FILE_UNREADABLE", "import.file_unreadable", {{"detail", "pdfinfo: x"}}},
      {"OFFICE_TOO_LARGE", "import.too_large", {{"detail", "pdfinfo: x"}}},
      {"QUOTA_EXHAUSTED", "import.quota_exhausted", {{"detail", "pdfinfo: x"}}},
      {"RUNNER_EXIT_3",
       "import.engine_failed",
       {{"code", "RUNNER_EXIT_3"}, {"detail", "pdfinfo: x"}}},
      {"SHEETS_MISSING",
       "import.engine_failed",
       {{"code", "SHEETS_MISSING"}, {"detail", "pdfinfo: x"}}},
  };
  for (const auto& c : cases) {
    const common::Error e = importing::engine_failure(c.code, "pdfinfo: x");
    EXPECT_EQ(e.kind.name, c.kind) << c.code;
    EXPECT_EQ(e.kind.fields, c.fields) << c.code;
  }
}

// The table names the engine code of each kind that has one; the engines' own test checks that
// every code they raise is named there.
TEST(ImportFailures, EachEngineCodeOfTheSharedTableFallsUnderItsKind) {
  std::ifstream in(std::filesystem::path(VT_SOURCE_DIR) / "tests/data/error_kinds.json");
  const common::OJson doc = common::OJson::parse(in);
  int named = 0;
  for (const auto& entry : doc.at("kinds")) {
    if (!entry.contains("engine_code")) continue;
    const std::string code = entry.at("engine_code").get<std::string>();
    EXPECT_EQ(error_kind_name(importing::import_failure_of(code)),
              entry.at("kind").get<std::string>())
        << code;
    ++named;
  }
  EXPECT_EQ(named, 14);
}

TEST(ImportFailures, TheFailedEventCarriesTheKindAndItsFields) {
  importing::ImportProgressEvent e;
  e.stage = "failed";
  e.event = "PDF_ENCRYPTED";
  e.failure = importing::engine_failure("PDF_ENCRYPTED", "pdfinfo: Incorrect password").kind;
  const common::OJson j = importing::to_json(e);
  EXPECT_EQ(j["error_kind"], "import.pdf_encrypted");
  EXPECT_EQ(j["error_fields"], (common::OJson{{"detail", "pdfinfo: Incorrect password"}}));
  // Another event has neither.
  importing::ImportProgressEvent plain;
  plain.stage = "transcribing";
  EXPECT_FALSE(importing::to_json(plain).contains("error_kind"));
  EXPECT_FALSE(importing::to_json(plain).contains("error_fields"));
}

}  // namespace
