// Signed release manifests: the record, reading it, and its verification against the update
// key built into the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace updater {

struct ReleaseManifestPayload {
  std::uint32_t v = 0;
  std::optional<std::string> edition;
  std::string platform;
  std::string version;
  std::string min_supported_version = "0.1.0";
  std::string release_notes;
  std::vector<std::string> download_urls;
  std::uint64_t dmg_size_bytes = 0;
  std::string dmg_sha256;
  std::int64_t published_at = 0;
};

struct SignedReleaseManifest {
  std::string payload_b64;
  std::string signature_b64;
  std::string alg;
  std::string key_id;
  std::optional<ReleaseManifestPayload> payload;
};

inline constexpr const char* kEditionId = "vantrel";
std::string default_min_version();

common::OJson to_json(const ReleaseManifestPayload& p);
common::OJson to_json(const SignedReleaseManifest& m);

// The JSON reader's messages: "missing field `x`", "duplicate field `x`", "invalid type ...".
common::Result<ReleaseManifestPayload> read_payload(const common::Json& value);
common::Result<ReleaseManifestPayload> parse_payload_bytes(const std::string& bytes);
common::Result<SignedReleaseManifest> read_signed_manifest(const common::Json& value);

struct VerifyFailure {
  bool fatal = true;
  std::string message;
  common::ErrorKind kind = {};  // the kind, for a failure the interface words itself

  common::Error error() const { return common::Error{message, kind}; }
};
struct VerifyResult {
  std::optional<ReleaseManifestPayload> payload;
  VerifyFailure failure;
  bool ok() const { return payload.has_value(); }
};

VerifyResult verify_release_manifest_inner(const SignedReleaseManifest& manifest);
common::Status validate_manifest_edition(const ReleaseManifestPayload& payload);
bool is_valid_sha256_hex(const std::string& text);

// Strict standard Base64 (canonical "=" padding required).
std::optional<std::string> decode_base64_strict(const std::string& text, std::string* error);

// The platform of this build's release packages ("linux-x86_64").
std::string release_platform();

}  // namespace updater
