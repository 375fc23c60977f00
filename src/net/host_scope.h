// Where a URL points: the one rule for loopback, private-network and public hosts. The core's
// endpoint policy (state::is_endpoint_allowed_for_security) and the HTTP client's proxy choice
// both ask it; the sidecar is told its answer and keeps no rule of its own.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The lower-cased host of a URL as the HTTP client would connect to it; empty when none, and
// for a URL that is not an HTTP address ("ftp://…", "file:…", control characters).
std::string extract_host_from_url(std::string_view url);
// "loopback", "private", "public" or "invalid" (no host, or not an HTTP address).
std::string classify_host_scope(std::string_view url);

}  // namespace net
