// A failed sidecar child's standard error, condensed into one short message.
#pragma once

#include <string>
#include <string_view>

namespace sidecar {

// "{label}: {detail}", where the detail is the last line that is not part of a traceback's
// frames; busy-database and empty texts get messages of their own.
std::string format_clean_python_error(std::string_view label, std::string_view stderr_text);

}  // namespace sidecar
