// Opening a web address in the user's browser: the desktop's default handler for the scheme.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

// Only http and https addresses are handed on; anything else is refused.
common::Status open_url_in_browser(const std::string& url);

}  // namespace platform
