/*
 * Finds parts inside an OOXML package by following its relationships. read_relationships loads the
 * .rels part that belongs to a given part into a map by id, with each target already resolved to a
 * part path. part_of_type searches such a map by type, and workbook_part chains the two for the
 * package itself. Read and parse failures are passed up, while an absent .rels part gives an empty
 * map.
 */
#include "native_doc/ooxml_parts.h"

#include <cstring>

#include "native_doc/xml_io.h"

namespace native_doc {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string folder_of(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

common::Result<std::map<std::string, Relationship>> read_relationships(ZipReader& zip,
                                                                       const std::string& part) {
  std::map<std::string, Relationship> out;
  const auto slash = part.rfind('/');
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty part gives "_rels/.rels".
  const std::string rels = folder_of(part) + "_rels/" + file + ".rels";
  auto text = zip.read_optional(rels);
  if (!text.ok()) return text.failure();
  if (!text.value()) return out;
  pugi::xml_document doc;
  auto st = parse_xml_part(*text.value(), rels, doc);
  if (!st.ok()) return st.failure();
  for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || std::strcmp(local_name(r), "Relationship") != 0) continue;
    // An external target is no part of the package, so it must not be resolved as one.
    if (std::strcmp(r.attribute("TargetMode").as_string(), "External") == 0) continue;
    out[r.attribute("Id").as_string()] = {
        resolve_part_path(folder_of(part), r.attribute("Target").as_string()),
        r.attribute("Type").as_string()};
  }
  return out;
}

common::Result<std::string> workbook_part(ZipReader& zip, const std::string& fallback) {
  auto rels = read_relationships(zip, "");
  if (!rels.ok()) return rels.failure();
  return part_of_type(rels.value(), "/officeDocument", fallback);
}

std::string part_of_type(const std::map<std::string, Relationship>& rels,
                         const std::string& type_suffix, const std::string& fallback) {
  // The map is ordered by id as text, so "rId10" is tried before "rId2", whatever the order in the
  // file.
  for (const auto& [id, rel] : rels) {
    if (ends_with(rel.type, type_suffix)) return rel.target;
  }
  return fallback;
}

}  // namespace native_doc
