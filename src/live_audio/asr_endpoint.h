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

inline constexpr const char* kAsrSchemeText = "ASR 服务地址必须以 http:// 或 https:// 开头";
// The refusal of a speech endpoint by the project's level ("local_only" or "on_premise", in the
// field "level"): the text names the level by its label, its code only on the detail line.
enum class AsrEndpointError { kLevelRefused };
std::string_view error_kind_name(AsrEndpointError kind);
common::Error asr_level_refusal(std::string_view level);
inline constexpr const char* kAsrPlainHttpKeyText =
    "ASR 服务地址为公网明文 http:// 地址，已拒绝发送 API Key，请改用 https://";

}  // namespace live_audio
