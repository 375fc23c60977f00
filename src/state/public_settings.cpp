/*
 * Turns the stored settings into the view for the interface and that view into JSON.
 * AppState::public_settings copies the settings, adds paths and fixed names, and converts each
 * plan with to_public_profile; the to_json functions then write the result out member by member.
 * An API key passes only through has_key and mask_key, which leave a flag and a masked text. A new
 * setting has to be added to the struct, to the copy and to the JSON, since nothing links the
 * three.
 */
#include "state/public_settings.h"

#include "edition/edition.h"
#include "state/app_state.h"
#include "state/host_scope.h"
#include "state/text_util.h"

namespace state {
namespace {

constexpr const char* kBundleId = "dev.korvath.vantrel";
constexpr const char* kMcpServerName = "vantrel-academic";

// A key of nothing but whitespace counts as none, in step with mask_key, which gives an empty text
// for it.
bool has_key(const std::string& key) { return !trim_ws(key).empty(); }

// A native path may hold bytes that are not UTF-8, which the JSON library's default dump refuses
// with an exception, so the text is converted first.
std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace

std::string mask_key(std::string_view key) {
  // Counting and cutting are done on decoded characters, since a cut between bytes could split a
  // multi-byte one.
  const std::u32string chars = decode_utf8(trim_ws(key));
  if (chars.empty()) return {};
  const std::string bullets8 = std::string(kMaskRun) + std::string(kMaskRun);
  // Up to eight characters, the first four and last four would show the whole key, so a fixed mask
  // stands in and does not tell the length. A longer one keeps both ends: "abcdefghijkl" becomes
  // "abcd", one mask run, "ijkl".
  if (chars.size() <= 8) return bullets8;
  return encode_utf8(chars.substr(0, 4)) + std::string(kMaskRun) +
         encode_utf8(chars.substr(chars.size() - 4));
}

PublicProfile to_public_profile(const ModelProfile& p) {
  PublicProfile v;
  v.id = p.id;
  v.name = p.name;
  v.mode = p.mode;
  v.provider = p.provider;
  v.base_url = p.base_url;
  v.has_api_key = has_key(p.api_key);
  v.api_key_masked = mask_key(p.api_key);
  v.vlm_model = p.vlm_model;
  v.llm_model = p.llm_model;
  v.requires_api_key = p.requires_api_key;
  // Worked out from the URL on each call, so it follows an edited address with nothing stored to
  // update.
  v.network_scope = classify_host_scope(p.base_url);
  return v;
}

PublicSettings AppState::public_settings() const {
  // A local copy, so the settings fields of one view come from the same state even if the settings
  // change meanwhile.
  const VlmSettings s = get_settings();
  const std::filesystem::path db = get_db_path();
  PublicSettings v;
  v.edition = std::string(edition::kEditionKey);
  v.bundle_id = kBundleId;
  v.mcp_server_name = kMcpServerName;
  v.ui_lang = s.ui_lang;
  v.chat_send_key = s.chat_send_key;
  v.compute_routing_mode = s.compute_routing_mode;
  v.llm_profile_id = s.llm_profile_id;
  v.vault_root = path_text(vault_root_);
  v.db_path = path_text(db);
  v.python_path = path_text(python_path_);
  // These come from the settings' own top-level fields and are not looked up through
  // active_profile_id.
  v.provider = s.provider;
  v.model = s.model;
  v.llm_model = s.llm_model;
  v.base_url = s.base_url;
  v.has_api_key = has_key(s.api_key);
  v.api_key_masked = mask_key(s.api_key);
  v.dpi = s.dpi;
  v.local_ocr = s.local_ocr;
  v.tile_grid = s.tile_grid;
  v.tile_overlap = s.tile_overlap;
  v.thinking = s.thinking;
  v.workers = s.workers;
  v.max_tokens = s.max_tokens;
  v.active_profile_id = s.active_profile_id;
  v.auto_route_by_security = s.auto_route_by_security;
  v.cn_compliance_lock = s.cn_compliance_lock;
  v.telemetry_enabled = s.telemetry_enabled;
  v.advanced_mode = s.advanced_mode;
  v.onboarding_completed = s.onboarding_completed;
  v.profiles.reserve(s.profiles.size());
  for (const auto& p : s.profiles) v.profiles.push_back(to_public_profile(p));
  v.asr_provider = s.asr_provider;
  v.asr_base_url = s.asr_base_url;
  v.asr_model = s.asr_model;
  v.has_asr_api_key = has_key(s.asr_api_key);
  v.asr_api_key_masked = mask_key(s.asr_api_key);
  // Copied whole; the reduction to its public form happens in to_json.
  v.lawyer_profile = s.lawyer_profile;
  return v;
}

// The order of the assignments is the order of the members in the output, so moving a line changes
// the answer.
common::OJson to_json(const PublicProfile& v) {
  common::OJson j = common::OJson::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["mode"] = v.mode;
  j["provider"] = v.provider;
  j["base_url"] = v.base_url;
  j["has_api_key"] = v.has_api_key;
  j["api_key_masked"] = v.api_key_masked;
  j["vlm_model"] = v.vlm_model;
  j["llm_model"] = v.llm_model;
  j["requires_api_key"] = v.requires_api_key;
  j["network_scope"] = v.network_scope;
  return j;
}

common::OJson to_json(const PublicSettings& v) {
  common::OJson j = common::OJson::object();
  j["edition"] = v.edition;
  j["bundle_id"] = v.bundle_id;
  j["mcp_server_name"] = v.mcp_server_name;
  j["ui_lang"] = v.ui_lang;
  j["chat_send_key"] = v.chat_send_key;
  j["compute_routing_mode"] = v.compute_routing_mode;
  j["llm_profile_id"] = v.llm_profile_id;
  j["vault_root"] = v.vault_root;
  j["db_path"] = v.db_path;
  j["python_path"] = v.python_path;
  j["provider"] = v.provider;
  j["model"] = v.model;
  j["llm_model"] = v.llm_model;
  j["base_url"] = v.base_url;
  j["has_api_key"] = v.has_api_key;
  j["api_key_masked"] = v.api_key_masked;
  j["dpi"] = v.dpi;
  j["local_ocr"] = v.local_ocr;
  j["tile_grid"] = v.tile_grid;
  j["tile_overlap"] = v.tile_overlap;
  j["thinking"] = v.thinking;
  j["workers"] = v.workers;
  j["max_tokens"] = v.max_tokens;
  j["active_profile_id"] = v.active_profile_id;
  j["auto_route_by_security"] = v.auto_route_by_security;
  j["cn_compliance_lock"] = v.cn_compliance_lock;
  j["telemetry_enabled"] = v.telemetry_enabled;
  j["advanced_mode"] = v.advanced_mode;
  j["onboarding_completed"] = v.onboarding_completed;
  // Created as an array, so that an empty list is written as [] and not as null.
  common::OJson plans = common::OJson::array();
  for (const auto& p : v.profiles) plans.push_back(to_json(p));
  j["profiles"] = std::move(plans);
  j["asr_provider"] = v.asr_provider;
  j["asr_base_url"] = v.asr_base_url;
  j["asr_model"] = v.asr_model;
  j["has_asr_api_key"] = v.has_asr_api_key;
  j["asr_api_key_masked"] = v.asr_api_key_masked;
  j["lawyer_profile"] = lawyer_profile_to_public_json(v.lawyer_profile);
  return j;
}

}  // namespace state
