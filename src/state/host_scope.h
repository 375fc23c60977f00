// Where an endpoint URL points, and which endpoints a project's confidentiality level admits.
#pragma once

#include <string>
#include <string_view>

namespace state {

// Where a URL points, answered by net::classify_host_scope (the one host rule).
// The lower-cased host of a URL as the HTTP client would connect to it; empty when none.
std::string extract_host_from_url(std::string_view url);
// "loopback", "private", "public" or "invalid".
std::string classify_host_scope(std::string_view url);
// Which scopes a confidentiality level admits: "local_only" loopback; "on_premise" loopback and
// private; "saas" and "byok" any but "invalid"; any other level (compared exactly) none.
bool is_scope_allowed_for_security(std::string_view scope, std::string_view level);
bool is_endpoint_allowed_for_security(std::string_view url, std::string_view level);
// Whether a managed plan may serve a level: not "local_only" nor "on_premise" (nor an unknown
// level), since it always reaches the maker's gateway on the public network.
bool level_admits_managed_plan(std::string_view level);
// Whether a level keeps the project's data off the public network: a level that admits no public
// endpoint ("local_only", "on_premise"); not an unknown level.
bool level_keeps_data_private(std::string_view level);
// The words a message names a level by ("local_only" is "本地绝密"); a level that is none of the
// four is named by its code.
std::string level_label(std::string_view level);
// The line under such a message that keeps the level's code: "详情：保密级别 local_only".
std::string level_detail_line(std::string_view level);
bool is_cn_compliant_endpoint(std::string_view url);

}  // namespace state
