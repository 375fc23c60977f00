// Compound File Binary (OLE2) containers, enough to take one stream out of a legacy workbook
// (used only inside native_doc). Sector chains are followed with loop and range checks, so a
// damaged or hostile file ends in an error, never in a hang or an overread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace native_doc::cfb {

// The bytes of the stream named `name` (compared without ASCII case) of the container `file`.
common::Result<std::string> read_stream(std::string_view file, std::string_view name);

}  // namespace native_doc::cfb
