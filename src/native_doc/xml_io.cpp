/*
 * Parses XML parts into pugixml documents and finds nodes whatever namespace prefix they carry.
 * `parse_xml_part` first runs the entity check on the raw text, so a refused part never reaches
 * the parser and `doc` stays as it was. The lookup helpers then work on the parsed tree and
 * compare only what follows the last colon.
 */
#include "native_doc/xml_io.h"

#include <cstring>

namespace native_doc {
namespace {

// Whether the prolog (what precedes the root element) carries a document type declaration.
bool has_doctype(const std::string& text) {
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 9, "<!DOCTYPE") == 0) return true;
    if (text.compare(i, 2, "<?") == 0 || text.compare(i, 4, "<!--") == 0) {
      const char* close = text.compare(i, 2, "<?") == 0 ? "?>" : "-->";
      const std::size_t end = text.find(close, i);
      if (end == std::string::npos) return false;
      // Continues from the terminator, so a "<" inside a comment or instruction is not taken for
      // markup.
      i = end;
      continue;
    }
    return false;  // the root element starts
  }
  return false;
}

}  // namespace

bool declares_entities(const std::string& text) {
  // The second search covers the whole text, so after a doctype even a literal "<!ENTITY" in later
  // content counts.
  return has_doctype(text) && text.find("<!ENTITY") != std::string::npos;
}

std::string entity_refusal_text(const std::string& part_name) {
  return "XML error: " + part_name + " declares entities, which are not allowed";
}

common::Status parse_xml_part(const std::string& text, const std::string& part_name,
                              pugi::xml_document& doc) {
  if (declares_entities(text)) return common::Error{entity_refusal_text(part_name)};
  // parse_doctype stays off: the declaration is skipped, never interpreted.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  // The buffer is copied, so `text` need not outlive `doc`. The whitespace option keeps text nodes
  // made up only of blanks.
  const pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), options, pugi::encoding_auto);
  if (!r) {
    return common::Error{"XML error: " + part_name + ": " + r.description() + " at offset " +
                         std::to_string(r.offset)};
  }
  return common::ok_status();
}

const char* local_name(const pugi::xml_node& node) {
  const char* n = node.name();
  const char* colon = std::strrchr(n, ':');
  // The result points into the node's own name and lives no longer than that. A null node gives
  // "".
  return colon ? colon + 1 : n;
}

pugi::xml_node child_local(const pugi::xml_node& node, const char* name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && std::strcmp(local_name(c), name) == 0) return c;
  }
  return {};
}

pugi::xml_attribute attr_local(const pugi::xml_node& node, const char* name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* n = a.name();
    const char* colon = std::strrchr(n, ':');
    if (std::strcmp(colon ? colon + 1 : n, name) == 0) return a;
  }
  return {};
}

}  // namespace native_doc
