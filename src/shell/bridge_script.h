// The script the window injects into its page at document start: `window.__VANTREL__` with
// invoke(name, args) → Promise, listen(event, handler) → unlisten, and __emit for the shell.
#pragma once

#include <string>
#include <string_view>

namespace shell {

std::string_view bridge_script();

// "'sha256-<base64>'" of the bridge script, as a CSP source.
const std::string& bridge_script_hash();

// The configured policy with the bridge script's hash added to its script sources and, unless
// the policy rules on framing itself, "frame-ancestors 'none'".
std::string page_policy(const std::string& csp);

}  // namespace shell
