// The package structure shared by the OOXML workbooks, .xlsx and .xlsb (used only inside
// native_doc): relationships and where the workbook part lives.
#pragma once

#include <map>
#include <string>

#include "common/result.h"
#include "native_doc/zip_io.h"

namespace native_doc {

struct Relationship {
  std::string target;  // the resolved part path
  std::string type;
};

// The relationships of `part` ("" for the package itself), by id; none when it has no
// relationship part.
common::Result<std::map<std::string, Relationship>> read_relationships(ZipReader& zip,
                                                                       const std::string& part);

// The workbook part named by the package's officeDocument relationship, else `fallback`.
common::Result<std::string> workbook_part(ZipReader& zip, const std::string& fallback);

// The target of the first relationship whose type ends with `type_suffix`, else `fallback`.
std::string part_of_type(const std::map<std::string, Relationship>& rels,
                         const std::string& type_suffix, const std::string& fallback);

std::string folder_of(const std::string& part);

}  // namespace native_doc
