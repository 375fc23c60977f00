// Applying a partial settings update and the edits of the active plan.
#include <algorithm>

#include "state/app_state.h"
#include "state/catalogue.h"
#include "state/field_rules.h"
#include "state/text_util.h"

namespace state {
namespace {

// A word from a closed list, stored in its trimmed, lower-cased form.
void take_word(std::string& field, const std::optional<std::string>& raw,
               std::initializer_list<std::string_view> allowed) {
  if (!raw) return;
  // A word outside the list is dropped without an error and the stored one stays.
  if (auto w = accepted_word(*raw, allowed)) field = std::move(*w);
}

void take_text(std::string& field, const std::optional<std::string>& given) {
  // Unlike a key or a listed word, a blank text is stored, so sending one clears the field.
  if (given) field = trim_ws(*given);
}

// A key sent back blank or masked leaves the stored key alone.
void take_key(std::string& field, const std::optional<std::string>& given) {
  if (!given) return;
  std::string k = trim_ws(*given);
  // The mask test keeps the masked form shown by the interface from overwriting the real key when
  // a form is sent back untouched.
  if (!k.empty() && !holds_mask(k)) field = std::move(k);
}

bool plan_exists(const VlmSettings& s, const std::string& id) {
  return std::any_of(s.profiles.begin(), s.profiles.end(),
                     [&](const ModelProfile& p) { return p.id == id; });
}

// Changes only what the payload carries. The order matters: the active plan is chosen first, so
// provider, model, address and key edits in the same payload land on the newly chosen plan and not
// on the previous one.
void apply(VlmSettings& s, const UpdateSettingsPayload& in) {
  take_word(s.ui_lang, in.ui_lang, {"zh", "en", "ja"});
  take_word(s.chat_send_key, in.chat_send_key, {"enter", "mod_enter"});
  take_word(s.compute_routing_mode, in.compute_routing_mode, {"unified", "split"});
  if (in.active_profile_id) {
    std::string id = trim_ws(*in.active_profile_id);
    // A blank or unknown id leaves the current plan active.
    if (!id.empty() && plan_exists(s, id)) s.active_profile_id = std::move(id);
  }
  if (in.llm_profile_id) {
    std::string id = trim_ws(*in.llm_profile_id);
    // Here a blank id is accepted and clears the choice; only an unknown one is ignored.
    if (id.empty() || plan_exists(s, id)) s.llm_profile_id = std::move(id);
  }
  if (in.auto_route_by_security) s.auto_route_by_security = *in.auto_route_by_security;
  if (in.cn_compliance_lock) s.cn_compliance_lock = *in.cn_compliance_lock;
  if (in.telemetry_enabled) s.telemetry_enabled = *in.telemetry_enabled;
  if (in.advanced_mode) s.advanced_mode = *in.advanced_mode;
  if (in.onboarding_completed) s.onboarding_completed = *in.onboarding_completed;
  take_text(s.asr_provider, in.asr_provider);
  take_text(s.asr_base_url, in.asr_base_url);
  take_text(s.asr_model, in.asr_model);
  take_key(s.asr_api_key, in.asr_api_key);
  // Out-of-range numbers are pulled to the nearest bound: 50 becomes 72 and 600 becomes 400.
  if (in.dpi) s.dpi = std::clamp<std::uint32_t>(*in.dpi, 72, 400);
  take_word(s.local_ocr, in.local_ocr, {"off", "auto", "rapidocr", "apple_vision"});
  take_text(s.tile_grid, in.tile_grid);
  if (in.tile_overlap) s.tile_overlap = std::min(std::max(*in.tile_overlap, 0.0), 0.25);
  take_text(s.thinking, in.thinking);
  // 0 becomes 1 and 20 becomes 12, so at least one worker remains.
  if (in.workers) s.workers = *in.workers == 0 ? 1 : std::min<std::uint32_t>(*in.workers, 12);
  if (in.max_tokens) s.max_tokens = std::clamp<std::uint32_t>(*in.max_tokens, 512, 32768);
  if (in.lawyer_profile) {
    // The profile is replaced as a whole, not merged field by field. The copy is needed because
    // the payload is const and each text is trimmed before it is stored.
    LawyerProfile c = *in.lawyer_profile;
    for (std::string* f : {&c.law_firm_cn, &c.law_firm_en, &c.law_firm_address, &c.law_firm_phone,
                           &c.lawyer_name, &c.lawyer_title, &c.lawyer_license_no, &c.lawyer_phone})
      *f = trim_ws(*f);
    if (c.lawyer_title.empty()) c.lawyer_title = kDefaultLawyerTitle;
    s.lawyer_profile = std::move(c);
  }

  auto active = std::find_if(s.profiles.begin(), s.profiles.end(),
                             [&](const ModelProfile& p) { return p.id == s.active_profile_id; });
  // When no plan carries the active id, the plan fields of the payload have no target and are
  // ignored.
  if (active != s.profiles.end()) {
    take_text(active->provider, in.provider);
    take_text(active->vlm_model, in.model);
    take_text(active->llm_model, in.llm_model);
    take_text(active->base_url, in.base_url);
    take_key(active->api_key, in.api_key);
  }
  // Must come last, so that it sees both the chosen plan and its edits.
  sync_legacy_fields_from_active(s);
}

}  // namespace

common::Result<PublicSettings> AppState::update_settings(const UpdateSettingsPayload& payload) {
  // Checked before anything is touched: a refused payload changes neither the database path nor
  // the settings.
  if (auto st = check_settings_fields(payload); !st) return st.failure();
  if (payload.db_path) {
    std::string p = trim_ws(*payload.db_path);
    if (!p.empty()) {
      // The lock covers just this assignment and is released before change_settings runs. A blank
      // path never gets here, so the current one stays.
      std::lock_guard lock(db_path_mu_);
      db_path_ = p;
    }
  }
  // Only the fields the payload names change, on the file's current content: another core's
  // changes of other fields (keys and plans included) stay.
  auto changed = change_settings([&](VlmSettings& s) {
    apply(s, payload);
    return common::ok_status();
  });
  if (!changed) return changed.failure();
  return public_settings();
}

}  // namespace state
