/*
 * Asks the release gateways in order and turns the first usable answer into an update result. A
 * gateway that is refused, unreachable, replies with a bad status or sends unreadable JSON is
 * remembered as the last error and the next one is tried. A 404 or an answer that parses ends the
 * loop, whether it means an update, no update or a rejected manifest. Version, size and notes come
 * from the verified payload, not from the JSON around it.
 */
#include "updater/check.h"

#include "common/json_parse.h"
#include "common/text.h"
#include "updater/updater_errors.h"

#include <chrono>

#include "auth/account.h"
#include "auth/gateway.h"
#include "auth/gateway_rules.h"
#include "net/http.h"
#include "updater/version.h"

namespace updater {
namespace {

// The starting point of every successful result: check_for_update returns it as it is, or fills in
// the release fields when a manifest was verified.
UpdateCheckResult no_update(const std::string& gateway, bool prefer_cn) {
  UpdateCheckResult r;
  r.current_version = kRunningVersion;
  r.gateway_used = gateway;
  r.prefer_cn_mirrors = prefer_cn;
  r.checked_at = now_epoch();
  return r;
}

}  // namespace

std::int64_t now_epoch() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // A clock set before 1970 gives 0 instead of a negative time.
  return s > 0 ? s : 0;
}

common::OJson to_json(const UpdateCheckResult& r) {
  common::OJson j;
  j["current_version"] = r.current_version;
  j["latest_version"] = common::or_null(r.latest_version);
  j["update_available"] = r.update_available;
  j["force_update"] = r.force_update;
  j["release_notes"] = r.release_notes;
  j["dmg_size_bytes"] = r.dmg_size_bytes;
  j["published_at"] = common::or_null(r.published_at);
  j["gateway_used"] = r.gateway_used;
  j["prefer_cn_mirrors"] = r.prefer_cn_mirrors;
  // Null unless an update is available, since check_for_update stores the manifest only then.
  j["manifest"] = r.manifest ? to_json(*r.manifest) : common::OJson(nullptr);
  j["checked_at"] = r.checked_at;
  return j;
}

common::Result<UpdateCheckResult> check_for_update(bool compliance_lock) {
  const auth::OtaGateways gw = auth::ordered_ota_gateways(compliance_lock);
  net::ClientOptions o;
  o.user_agent = auth::kUserAgent;
  o.connect_timeout_ms = 4000;
  o.timeout_ms = 8000;
  auto client = net::build_client(o);
  if (!client.ok()) return common::with_words("初始化更新检查网络客户端失败: ", client.failure());

  // Holds only the latest failure, so when every gateway fails the caller sees the reason of the
  // last one tried. An empty gateway list leaves it unset and gives kNoGateway.
  std::optional<common::Error> last;
  for (const auto& gateway : gw.gateways) {
    std::string base = gateway;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (auto refusal = auth::gateway_scheme_refusal(base)) {
      last = updater_error(UpdaterErrorKind::kGatewayUnreachable,
                           {{"gateway", gateway}, {"detail", *refusal}});
      continue;
    }
    net::Request req;
    req.url = base + "/v1/releases/latest?platform=" + release_platform() +
              "&current_version=" + kRunningVersion + "&edition=" + kEditionId;
    net::TransportError err;
    auto resp = client.value()->send(req, &err);
    if (!resp) {
      last = updater_error(UpdaterErrorKind::kGatewayUnreachable,
                           {{"gateway", gateway}, {"detail", net::format_transport_error(err)}});
      continue;
    }
    // A 404 counts as an answer, not a failure, so the remaining gateways are not asked.
    if (resp->status == 404) return no_update(gateway, gw.prefer_cn_mirrors);
    if (resp->status < 200 || resp->status > 299) {
      last = updater_error(UpdaterErrorKind::kGatewayStatus,
                           {{"gateway", gateway},
                            {"detail", "HTTP " + net::status_text(resp->status, resp->reason)}});
      continue;
    }
    common::Json answer;
    try {
      answer = common::parse_json(resp->body);
    } catch (const std::exception& e) {
      last = updater_error(UpdaterErrorKind::kGatewayUnreadable,
                           {{"gateway", gateway}, {"detail", e.what()}});
      continue;
    }

    if (!answer.is_object()) return no_update(gateway, gw.prefer_cn_mirrors);
    auto has = answer.find("has_release");
    if (has == answer.end() || !has->is_boolean() || !has->get<bool>())
      return no_update(gateway, gw.prefer_cn_mirrors);
    // A missing, non-text or blank edition is let through. Only the answer is lower-cased, so
    // kEditionId has to be in lower case to match.
    if (auto ed = answer.find("edition"); ed != answer.end() && ed->is_string()) {
      const std::string e = common::trim_ascii(ed->get<std::string>());
      if (!e.empty() && common::ascii_lower(e) != kEditionId)
        return no_update(gateway, gw.prefer_cn_mirrors);
    }
    auto mit = answer.find("manifest");
    if (mit == answer.end())
      return updater_error(UpdaterErrorKind::kManifestRejected, {{"reason", "no_manifest"}});
    auto manifest = read_signed_manifest(*mit);
    if (!manifest.ok()) return common::with_words("解析签名清单失败: ", manifest.failure());
    VerifyResult verified = verify_release_manifest_inner(manifest.value());
    if (!verified.ok()) {
      // A fatal failure is reported as an error, any other as no update; neither moves on to
      // another gateway.
      if (verified.failure.fatal) return verified.failure.error();
      return no_update(gateway, gw.prefer_cn_mirrors);
    }
    const ReleaseManifestPayload& p = *verified.payload;
    UpdateCheckResult r = no_update(gateway, gw.prefer_cn_mirrors);
    r.latest_version = p.version;
    r.update_available = compare_semver(p.version, kRunningVersion) > 0;
    // Running 1.2.0 with 1.4.0 on offer and a minimum of 1.3.0 is forced; with a minimum of 1.2.0
    // the update is only offered.
    r.force_update =
        r.update_available && compare_semver(kRunningVersion, p.min_supported_version) < 0;
    r.release_notes = p.release_notes;
    r.dmg_size_bytes = p.dmg_size_bytes;
    // A time of 0 or less stays unset and becomes null in the JSON.
    if (p.published_at > 0) r.published_at = p.published_at;
    if (r.update_available) r.manifest = std::move(manifest.value());
    return r;
  }
  if (last) return *last;
  return updater_error(UpdaterErrorKind::kNoGateway);
}

}  // namespace updater
