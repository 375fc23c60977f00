// A failed sidecar child's standard error, condensed into one short message.
#pragma once

#include <string>
#include <string_view>

namespace sidecar {

// "{label}: {detail}", where the detail is the last line that is not part of a traceback's
// frames; busy-database and empty texts get messages of their own.
std::string format_clean_python_error(std::string_view label, std::string_view stderr_text);

// The last line of `stderr_text` that is not part of a traceback's frames (the exception or the
// program's own last word), trimmed; the whole trimmed text when every line is.
std::string python_error_detail(std::string_view stderr_text);

}  // namespace sidecar
