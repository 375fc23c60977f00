// The settings record, the compute plans and the scholar card, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace state {

// The academic role that a settings record's card starts with.
inline constexpr const char* kDefaultLawyerTitle = "学者 / 研究生";

struct LawyerProfile {
  std::string law_firm_cn;
  std::string law_firm_en;
  std::string law_firm_address;
  std::string law_firm_phone;
  std::string lawyer_name;
  std::string lawyer_title;
  std::string lawyer_license_no;
  std::string lawyer_phone;
  bool operator==(const LawyerProfile&) const = default;
};

struct ModelProfile {
  std::string id;
  std::string name;
  std::string mode;  // "byok", "saas", "local", "on_premise"
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::string vlm_model;
  std::string llm_model;
  bool requires_api_key = true;
  bool operator==(const ModelProfile&) const = default;
};

struct VlmSettings {
  std::string ui_lang;
  std::string chat_send_key;
  std::string compute_routing_mode;
  std::string llm_profile_id;
  std::string provider;
  std::string model;
  std::string llm_model;
  std::string base_url;
  std::string api_key;
  std::uint32_t dpi = 300;
  std::string local_ocr;
  bool dpi_upgraded_v031 = true;
  std::string tile_grid;
  double tile_overlap = 0.06;
  std::string thinking;
  std::uint32_t workers = 5;
  std::uint32_t max_tokens = 8192;
  std::string active_profile_id;
  bool auto_route_by_security = true;
  bool cn_compliance_lock = false;
  bool telemetry_enabled = true;
  bool advanced_mode = false;
  bool onboarding_completed = false;
  std::vector<ModelProfile> profiles;
  // Ids of the built-in plans the user deleted: the load does not add them to the list again.
  std::vector<std::string> deleted_builtin_profiles;
  std::string asr_provider;
  std::string asr_base_url;
  std::string asr_model;
  std::string asr_api_key;
  LawyerProfile lawyer_profile;

  // The record with every default of the settings table and the built-in plans. (A
  // value-initialised record is only a blank to fill.)
  static VlmSettings defaults();
};

// The partial update sent by the interface: every key optional (absent and null alike).
struct UpdateSettingsPayload {
  std::optional<std::string> ui_lang;
  std::optional<std::string> chat_send_key;
  std::optional<std::string> compute_routing_mode;
  std::optional<std::string> active_profile_id;
  std::optional<std::string> llm_profile_id;
  std::optional<std::string> db_path;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> llm_model;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::uint32_t> dpi;
  std::optional<std::string> local_ocr;
  std::optional<std::string> tile_grid;
  std::optional<double> tile_overlap;
  std::optional<std::string> thinking;
  std::optional<std::uint32_t> workers;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> auto_route_by_security;
  std::optional<bool> cn_compliance_lock;
  std::optional<bool> telemetry_enabled;
  std::optional<bool> advanced_mode;
  std::optional<bool> onboarding_completed;
  std::optional<std::string> asr_provider;
  std::optional<std::string> asr_base_url;
  std::optional<std::string> asr_model;
  std::optional<std::string> asr_api_key;
  std::optional<LawyerProfile> lawyer_profile;
};

// The create-or-edit request of a compute plan.
struct UpsertProfilePayload {
  std::optional<std::string> id;
  std::string name;
  std::string mode;
  std::string provider;
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<bool> clear_api_key;
  std::string vlm_model;
  std::optional<std::string> llm_model;
  std::optional<bool> requires_api_key;
  std::optional<bool> activate;
  // Sent by an editor of a plan it listed ("existing": true): a plan no longer there was deleted
  // elsewhere, and the edit is refused rather than bringing it back.
  std::optional<bool> existing;
};

// Readers answer the record or the JSON reader's reason for refusing the value.
// The update payload: an object (keys visited in ascending byte order, unknown keys skipped,
// null = not given) or an array of exactly 28 positional values.
common::Result<UpdateSettingsPayload> read_update_settings_payload(const common::Json& value);
common::Result<UpsertProfilePayload> read_upsert_profile_payload(const common::Json& value);
// The card: an object (absent keys read as empty texts) or an array of at most eight strings.
common::Result<LawyerProfile> read_lawyer_profile(const common::Json& value);
common::Result<std::vector<ModelProfile>> read_model_profiles(const common::Json& value);

// Writers.
common::Json lawyer_profile_to_json(const LawyerProfile& card);  // sorted keys (settings file)
common::OJson lawyer_profile_to_public_json(const LawyerProfile& card);  // declaration order
common::Json model_profile_to_json(const ModelProfile& plan);

}  // namespace state
