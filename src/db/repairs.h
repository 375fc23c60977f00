// One-time data repairs that the schema check runs after the tables are current. They keep no
// record of having run: each selects only rows that still need mending, reports nothing and
// uses no transaction.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace db {

// Clears party attributions taken from closing signature lines, clears evidence numbers on
// lists, pleadings and notices, and gives the pieces of a split source file the party of the
// source's first evidence list that names one.
void heal_bundle_provenance_and_tail_misattribution(Connection& conn);

// Closes pending stamp verifications whose text shows a perforation or edge stamp rather than a
// stamp over the body text.
void heal_perforation_stamp_false_positives(Connection& conn);

// Derives the missing filing folder of every case with a source folder from the project marker
// files (".vantrel-project.json", ".legal-case.json") in or under that folder.
void heal_legacy_filing_dir_bindings(Connection& conn);

// The same for one case (after binding or relocating its source folder).
void heal_single_case_filing_dir_binding(Connection& conn, const std::string& case_id);

// The filing-folder derivation for one case row. A folder whose marker names another project is
// never bound.
void heal_case_filing_dir_row(Connection& conn, const std::string& case_id,
                              const std::string& case_name, const std::string& source_dir);

// Copies source files stored outside the vault into
// <copies_dir>/<case id>/<first 12 hash digits>/<name> when a candidate file matches the stored
// digest, and points page images of image sources at files inside the vault. Never fails.
void heal_external_sources_and_page_images(Connection& conn,
                                           const std::filesystem::path& vault_root,
                                           const std::filesystem::path& canonical_vault_root,
                                           const std::filesystem::path& copies_dir);

// Whether a text states that a stamp lies over, overlaps or hides something (negated phrases
// such as "未遮挡" do not count).
bool has_affirmative_stamp_overlap(std::string_view text);

}  // namespace db
