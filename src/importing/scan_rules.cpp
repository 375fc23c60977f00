/*
 * Turns the JSON table compiled into the program into one ScanRules object and answers questions
 * about names from it. The first call of scan_rules() parses the table; later calls return the
 * same constant object, so the two name tests below it compare against lists already in memory.
 * left_out_kind_name stands apart: its words are fixed in its switch and are not read from the
 * table.
 */
#include "importing/scan_rules.h"

#include "common/json_parse.h"

namespace importing {
namespace {

constexpr std::string_view kRulesJson =
#include "scan_rules.inc"
    ;

std::vector<std::string> texts(const common::Json& j, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : j.at(key)) out.push_back(v.get<std::string>());
  return out;
}

// substr cuts the count to the length of the text, so a name shorter than the prefix compares
// unequal instead of being read past its end.
bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

const ScanRules& scan_rules() {
  // A static inside a function is initialized once even when several threads arrive together, so
  // callers need no lock.
  static const ScanRules rules = [] {
    const common::Json j = common::parse_json(kRulesJson);
    ScanRules r;
    r.importable_extensions = texts(j, "importable_extensions");
    r.program_folders = texts(j, "program_folders");
    // The order in the pair matters: the parent's prefix goes first and the folder's own second,
    // as is_program_folder_name takes them apart.
    for (const auto& n : j.at("program_nested_folders"))
      r.program_nested_folders.emplace_back(n.at("parent_prefix").get<std::string>(),
                                            n.at("prefix").get<std::string>());
    r.office_owner_prefix = j.at("office_owner_prefix").get<std::string>();
    r.office_owner_extensions = texts(j, "office_owner_extensions");
    r.export_manifests = texts(j, "export_manifests");
    r.filing_manifest = j.at("filing_manifest").get<std::string>();
    r.max_left_out_listed = j.at("max_left_out_listed").get<std::size_t>();
    r.left_out_kinds = texts(j, "left_out_kinds");
    r.archive_refusals = texts(j, "archive_refusals");
    return r;
  }();
  return rules;
}

std::string_view left_out_kind_name(LeftOutKind kind) {
  switch (kind) {
    case LeftOutKind::kUnsupportedType:
      return "unsupported_type";
    case LeftOutKind::kProgramFolder:
      return "program_folder";
    case LeftOutKind::kExported:
      return "exported";
    case LeftOutKind::kAlreadyImported:
      return "already_imported";
    case LeftOutKind::kIgnored:
      return "ignored";
    case LeftOutKind::kDuplicate:
      return "duplicate";
    case LeftOutKind::kUnreadable:
      return "unreadable";
    case LeftOutKind::kNotFound:
      return "not_found";
    case LeftOutKind::kArchiveUnreadable:
      return "archive_unreadable";
    case LeftOutKind::kHidden:
      return "hidden";
    case LeftOutKind::kEmptyFile:
      return "empty_file";
    case LeftOutKind::kOfficeOwnerFile:
      return "office_owner_file";
  }
  // Without a default label, a compiler's switch warnings can point out a kind added without a
  // name.
  return "";
}

bool is_program_folder_name(std::string_view name, std::string_view parent_name) {
  const ScanRules& r = scan_rules();
  for (const auto& n : r.program_folders)
    if (name == n) return true;
  // The names above must match whole; here beginnings suffice, but the folder and its parent must
  // both match the same pair.
  for (const auto& [parent, prefix] : r.program_nested_folders)
    if (has_prefix(name, prefix) && has_prefix(parent_name, parent)) return true;
  return false;
}

bool is_office_owner_name(std::string_view name) {
  const ScanRules& r = scan_rules();
  if (!has_prefix(name, r.office_owner_prefix)) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  // Lowers ASCII letters alone, leaving the bytes of other UTF-8 characters as they are:
  // "~$Plan.DOCX" gives "docx", since 'D' is 68 and 'd' is 100.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const auto& e : r.office_owner_extensions)
    if (ext == e) return true;
  return false;
}

}  // namespace importing
