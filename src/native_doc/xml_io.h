// Parsing the XML parts of a workbook (used only inside native_doc). No document type is
// processed, so no entity, external or internal, is ever expanded; a part that declares
// entities is refused outright.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "common/result.h"

namespace native_doc {

// Whether the text carries a document type declaration that declares entities.
bool declares_entities(const std::string& text);
std::string entity_refusal_text(const std::string& part_name);

common::Status parse_xml_part(const std::string& text, const std::string& part_name,
                              pugi::xml_document& doc);

// The local name of an element ("x:row" -> "row"); parts may or may not use prefixes.
const char* local_name(const pugi::xml_node& node);
// The first child element with that local name.
pugi::xml_node child_local(const pugi::xml_node& node, const char* name);
// An attribute by local name ("r:id" and "id" both match "id" when `name` is "id").
pugi::xml_attribute attr_local(const pugi::xml_node& node, const char* name);

}  // namespace native_doc
