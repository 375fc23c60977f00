// Where a speech-to-text endpoint points, by the one host rule (net::classify_host_scope, which
// reads the address with the HTTP client's own parser), and which endpoints a confidentiality
// level admits (state::is_scope_allowed_for_security for the two levels that limit them).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace live_audio {

struct AsrHost {
  std::string host;       // lower-cased, without brackets; empty when the URL has none
  std::string scope;      // "loopback", "private", "public" or "invalid"
  bool loopback = false;  // the machine itself
  bool local = false;     // the machine or the local network (loopback included)
  bool has_user_info = false;
  bool plain_http = false;
};

AsrHost classify_asr_endpoint(std::string_view url);

// The level's refusal, or success: the level is trimmed and lower-cased; "local_only" needs a
// loopback host, "on_premise" a local one, and both refuse user information in the address;
// other levels admit any host. The refusal is asr_level_refusal(level).
common::Status check_asr_endpoint_for_level(const AsrHost& host, std::string_view level);

// Where the frame is posted: trailing "/" removed; ".../inference" and addresses containing
// "/audio/transcriptions" as they are, anything else with "/v1/audio/transcriptions" added.
std::string asr_target_url(std::string_view trimmed_url, bool* is_inference);

// The refusals of a speech endpoint, each with its fields:
// - kLevelRefused, "level" ("local_only" or "on_premise"): the level does not admit the host; the
//   text names the level by its label, its code only on the detail line;
// - kNotHttpAddress, "url": the address does not begin with "http://" or "https://";
// - kPlainHttpKey, "url": a key would go over plain http to a host off the local network.
// The address is shown as written, without user information, query or fragment, on the detail
// line.
enum class AsrEndpointError { kLevelRefused, kNotHttpAddress, kPlainHttpKey };
std::string_view error_kind_name(AsrEndpointError kind);
common::Error asr_endpoint_error(AsrEndpointError kind, const common::ErrorFields& fields);
common::Error asr_level_refusal(std::string_view level);

// The one check of a speech endpoint before anything is sent to it, in this order: the trimmed
// address begins with "http://" or "https://" (exact lower-case comparison), the level admits its
// host, and a key (`with_key`) goes over plain http only to the machine or the local network.
// Answers where the address points.
common::Result<AsrHost> check_asr_endpoint(std::string_view url, std::string_view level,
                                           bool with_key);

}  // namespace live_audio
