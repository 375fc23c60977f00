/*
 * Decides whether a signed release manifest may be used, and yields either its payload or a
 * failure with a text. Verification decodes payload and signature from Base64, checks the Ed25519
 * signature over the decoded bytes, and only then parses those same bytes as JSON and checks
 * edition, platform, digest and download addresses. The plain `payload` copy and the `key_id` of
 * an envelope are read and written here but take no part in that decision. Readers stop at the
 * first problem and return it as an error value, and nothing is kept between calls.
 */
#include "updater/manifest.h"

#include "common/json_parse.h"
#include "common/text.h"
#include "updater/updater_errors.h"

#include <openssl/evp.h>

#include <memory>
#include <set>

#include "platform/device.h"
#include "updater/update_key.h"

namespace updater {
namespace {

common::Error missing(const char* key) {
  return common::Error{std::string("missing field `") + key + "`"};
}
common::Error bad_type(const char* key, const char* want) {
  return common::Error{std::string("invalid type for field `") + key + "`: expected " + want};
}

// Lets a unique_ptr free the OpenSSL key on each return path of the verification.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// The same literal is the default of min_supported_version in the payload struct, so the two have
// to be changed together.
std::string default_min_version() { return "0.1.0"; }

std::string release_platform() { return platform::platform_id(); }

std::optional<std::string> decode_base64_strict(const std::string& text, std::string* error) {
  // `error` may be null. On success it is left as it was, so only the return value tells the
  // outcome.
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Text without its padding, such as "TQ", stops here. Empty text passes and decodes to an empty
  // string, so callers that need content must check the length themselves.
  if (text.size() % 4 != 0) return fail("Invalid padding");
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the third or fourth place of the last group: "TQ==" is
        // accepted, "T===" fails at k = 1.
        if (i + 4 != text.size() || k < 2) return fail("Invalid padding");
        ++pad;
        v[k] = 0;
        continue;
      }
      // A symbol after padding, as in "TQ=A", is refused.
      if (pad > 0) return fail("Invalid padding");
      v[k] = value(c);
      if (v[k] < 0)
        return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                    ", offset " + std::to_string(i + k) + ".");
    }
    // Four 6-bit values make 24 bits: "TWFu" gives 19, 22, 5 and 46, joined to 0x4D616E, the bytes
    // of "Man".
    const unsigned triple = (static_cast<unsigned>(v[0]) << 18) |
                            (static_cast<unsigned>(v[1]) << 12) |
                            (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out += static_cast<char>((triple >> 16) & 0xFF);
    // Each "=" drops one byte from the end. "TQ==" gives 0x4D0000 and the single byte "M", while
    // "TR==" gives 0x4D1000, whose leftover bit makes the check below refuse it. Without that
    // check two texts would decode to the same bytes.
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(triple & 0xFF);
    // Canonical: the bits the padding hides are zero.
    if ((pad == 1 && (triple & 0xFF) != 0) || (pad == 2 && (triple & 0xFFFF) != 0))
      return fail("Invalid last symbol");
  }
  return out;
}

common::OJson to_json(const ReleaseManifestPayload& p) {
  common::OJson j;
  j["v"] = p.v;
  j["edition"] = common::or_null(p.edition);
  j["platform"] = p.platform;
  j["version"] = p.version;
  j["min_supported_version"] = p.min_supported_version;
  j["release_notes"] = p.release_notes;
  j["download_urls"] = p.download_urls;
  j["dmg_size_bytes"] = p.dmg_size_bytes;
  j["dmg_sha256"] = p.dmg_sha256;
  j["published_at"] = p.published_at;
  return j;
}

common::OJson to_json(const SignedReleaseManifest& m) {
  common::OJson j;
  j["payload_b64"] = m.payload_b64;
  j["signature_b64"] = m.signature_b64;
  j["alg"] = m.alg;
  j["key_id"] = m.key_id;
  // An absent payload is written as null, which read_signed_manifest takes back as absent.
  j["payload"] = m.payload ? to_json(*m.payload) : common::OJson(nullptr);
  return j;
}

// Only v, platform, version and dmg_sha256 are required. Other fields keep the struct's defaults
// when their key is absent, but a key that is present must have the right type, and null is
// accepted for edition alone. Unknown keys are ignored.
common::Result<ReleaseManifestPayload> read_payload(const common::Json& j) {
  if (!j.is_object()) return common::Error{"invalid type: expected struct ReleaseManifestPayload"};
  ReleaseManifestPayload p;
  auto text = [&](const char* key, std::string& out,
                  bool required) -> std::optional<common::Error> {
    auto it = j.find(key);
    if (it == j.end()) return required ? std::optional<common::Error>(missing(key)) : std::nullopt;
    if (!it->is_string()) return bad_type(key, "a string");
    out = it->get<std::string>();
    return std::nullopt;
  };
  if (auto it = j.find("v"); it == j.end()) {
    return missing("v");
  } else if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
    return bad_type("v", "u32");
  } else {
    p.v = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (auto it = j.find("edition"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return bad_type("edition", "a string");
    p.edition = it->get<std::string>();
  }
  if (auto e = text("platform", p.platform, true)) return *e;
  if (auto e = text("version", p.version, true)) return *e;
  if (auto e = text("min_supported_version", p.min_supported_version, false)) return *e;
  if (auto e = text("release_notes", p.release_notes, false)) return *e;
  if (auto it = j.find("download_urls"); it != j.end()) {
    if (!it->is_array()) return bad_type("download_urls", "a sequence");
    for (const auto& u : *it) {
      if (!u.is_string()) return bad_type("download_urls", "a string");
      p.download_urls.push_back(u.get<std::string>());
    }
  }
  if (auto it = j.find("dmg_size_bytes"); it != j.end()) {
    if (!it->is_number_unsigned()) return bad_type("dmg_size_bytes", "u64");
    p.dmg_size_bytes = it->get<std::uint64_t>();
  }
  if (auto e = text("dmg_sha256", p.dmg_sha256, true)) return *e;
  if (auto it = j.find("published_at"); it != j.end()) {
    if (!it->is_number_integer()) return bad_type("published_at", "i64");
    // is_number_integer is also true for unsigned values, so one above INT64_MAX has to be caught
    // before the conversion makes it negative. Negative times are accepted.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return bad_type("published_at", "i64");
    p.published_at = it->get<std::int64_t>();
  }
  return p;
}

common::Result<ReleaseManifestPayload> parse_payload_bytes(const std::string& bytes) {
  std::string duplicate;
  std::set<std::string> keys;
  common::Json j;
  try {
    // The parser would keep just one value of a repeated key without a word, so the callback
    // collects the keys of the outermost object (depth 1) and remembers the first repeat:
    // {"v":1,"v":2} yields "duplicate field `v`". Repeats inside nested objects are not looked
    // for. Returning true keeps every value in the result.
    j = common::parse_json(bytes, [&](int depth, common::Json::parse_event_t ev, common::Json& v) {
      if (ev == common::Json::parse_event_t::key && depth == 1 &&
          !keys.insert(v.get<std::string>()).second && duplicate.empty())
        duplicate = v.get<std::string>();
      return true;
    });
  } catch (const std::exception& e) {
    return common::Error{e.what()};
  }
  // Checked after parsing, so a syntax error is reported ahead of a duplicate, and a duplicate
  // ahead of a missing or mistyped field.
  if (!duplicate.empty()) return common::Error{"duplicate field `" + duplicate + "`"};
  return read_payload(j);
}

common::Result<SignedReleaseManifest> read_signed_manifest(const common::Json& j) {
  if (!j.is_object()) return common::Error{"invalid type: expected struct SignedReleaseManifest"};
  SignedReleaseManifest m;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"payload_b64", &m.payload_b64},
                          {"signature_b64", &m.signature_b64},
                          {"alg", &m.alg},
                          {"key_id", &m.key_id}}) {
    auto it = j.find(key);
    if (it == j.end()) return missing(key);
    if (!it->is_string()) return bad_type(key, "a string");
    *out = it->get<std::string>();
  }
  // The embedded copy is optional, but a malformed one fails the whole envelope.
  if (auto it = j.find("payload"); it != j.end() && !it->is_null()) {
    auto p = read_payload(*it);
    if (!p.ok()) return p.failure();
    m.payload = std::move(p.value());
  }
  return m;
}

// Blanks around the digest and either letter case are accepted. The text itself is not changed, so
// a caller that stores it has to trim it again.
bool is_valid_sha256_hex(const std::string& text) {
  const std::string t = common::trim_ascii(text);
  if (t.size() != 64) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// An absent or blank edition gets a different text from a wrong one. The comparison ignores letter
// case, which works because kEditionId is itself lower case.
common::Status validate_manifest_edition(const ReleaseManifestPayload& p) {
  const std::string edition = p.edition ? common::trim_ascii(*p.edition) : std::string();
  if (edition.empty())
    return common::Error{std::string("更新清单缺少产品渠道标识（当前需要 ") + kEditionId +
                         "，收到未标记渠道的旧版清单），已拦截跨产品串包"};
  if (common::ascii_lower(edition) != kEditionId)
    return common::Error{std::string("更新清单产品渠道不匹配（当前需要 ") + kEditionId + "，收到 " +
                         edition + "），已拦截跨产品串包"};
  for (const auto& url : p.download_urls) {
    std::string u = common::trim_ascii(url);
    // The query is cut before the last slash is sought, since a query may hold slashes too:
    // "a/Quorrin-1.dmg?x=b/c" becomes "quorrin-1.dmg" and is refused. Every address is examined,
    // including those the HTTPS filter would drop later.
    u = u.substr(0, u.find('?'));
    auto slash = u.rfind('/');
    std::string name = common::ascii_lower(slash == std::string::npos ? u : u.substr(slash + 1));
    if (name.rfind("pellmoor", 0) == 0 || name.rfind("quorrin", 0) == 0)
      return common::Error{"更新安装包文件名 (" + name + ") 与当前产品渠道 (" + kEditionId +
                           ") 不匹配，已拦截跨产品串包"};
  }
  return common::ok_status();
}

VerifyResult verify_release_manifest_inner(const SignedReleaseManifest& m) {
  VerifyResult r;
  auto fail = [&](std::string msg, bool fatal = true) {
    r.failure = {fatal, std::move(msg)};
    return r;
  };
  // A manifest that cannot be checked is refused with the reason.
  auto reject = [&](std::string reason, common::ErrorFields fields = {}) {
    // The reason goes in front of the other fields; updater_error picks the refusal's text by it.
    fields.insert(fields.begin(), {"reason", std::move(reason)});
    common::Error e = updater_error(UpdaterErrorKind::kManifestRejected, std::move(fields));
    r.failure = {true, std::move(e.text), std::move(e.kind)};
    return r;
  };
  // Any letter case of the name is accepted, but not blanks around it.
  if (m.alg.size() != 7 || common::ascii_lower(m.alg) != "ed25519")
    return reject("algorithm", {{"detail", m.alg}});
  std::string err;
  auto payload = decode_base64_strict(common::trim_ascii(m.payload_b64), &err);
  if (!payload) return reject("payload_encoding", {{"detail", err}});
  auto sig = decode_base64_strict(common::trim_ascii(m.signature_b64), &err);
  if (!sig) return reject("signature_encoding", {{"detail", err}});
  if (sig->size() != 64) return reject("signature_length");

  // The key is examined after the manifest's own encodings, so a manifest with bad Base64 is
  // reported as such even in a build without a key.
  const std::string key_b64 = common::trim_ascii(update_public_key());
  if (key_b64.empty())
    return reject("public_key", {{"key_problem", "missing"}, {"detail", "未配置更新签名公钥"}});
  auto key = decode_base64_strict(key_b64, &err);
  if (!key) return reject("public_key", {{"key_problem", "encoding"}, {"detail", err}});
  if (key->size() != 32)
    return reject("public_key", {{"key_problem", "length"}, {"detail", "公钥长度应为 32 字节"}});
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  if (!pkey)
    return reject("public_key",
                  {{"key_problem", "not_ed25519"}, {"detail", "不是有效的 Ed25519 公钥"}});
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 takes the whole message in one call and no separate digest, hence the null digest
  // argument. Only a result of exactly 1 counts as verified; 0, negative results and a context
  // that could not be made all lead to refusal.
  bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(payload->data()),
                       payload->size()) == 1;
  if (!verified) {
    common::Error rejected = updater_error(UpdaterErrorKind::kSignatureRejected);
    r.failure = {true, std::move(rejected.text), std::move(rejected.kind)};
    return r;
  }

  auto parsed = parse_payload_bytes(*payload);
  if (!parsed.ok()) return fail("更新清单 JSON 结构解析失败: " + parsed.error());
  ReleaseManifestPayload p = std::move(parsed.value());
  // The one failure marked non-fatal. It comes before the platform check, so a manifest wrong in
  // both is reported for its edition.
  if (auto e = validate_manifest_edition(p); !e.ok()) return fail(e.error(), false);
  const std::string want = release_platform();
  if (common::trim_ascii(p.platform) != want)
    return reject("platform", {{"want", want}, {"got", p.platform}});
  if (!is_valid_sha256_hex(p.dmg_sha256)) return fail("更新清单缺少有效的 64 位 SHA-256 摘要");
  // Addresses that do not begin with the lower-case HTTPS scheme are dropped, and the rest keep
  // their order. Verification fails only when none remains.
  std::vector<std::string> kept;
  for (const auto& u : p.download_urls) {
    std::string t = common::trim_ascii(u);
    if (t.rfind("https://", 0) == 0) kept.push_back(t);
  }
  if (kept.empty()) return fail("更新清单未包含安全的 HTTPS 下载地址");
  p.download_urls = std::move(kept);
  p.dmg_sha256 = common::ascii_lower(common::trim_ascii(p.dmg_sha256));
  // Set last, because ok() looks only at whether a payload is present. On success `failure` still
  // holds its defaults, fatal included, so callers have to ask ok() first.
  r.payload = std::move(p);
  return r;
}

}  // namespace updater
