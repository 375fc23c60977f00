// The view of the settings that the interface receives: keys only ever masked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "state/settings.h"

namespace state {

// One plan as shown to the interface. The key appears as a flag and a masked text, and
// network_scope is one of the four words of classify_host_scope.
struct PublicProfile {
  std::string id, name, mode, provider, base_url;
  bool has_api_key = false;
  std::string api_key_masked, vlm_model, llm_model;
  bool requires_api_key = true;
  std::string network_scope;
};

// Holds copies, so a view does not follow later changes to the settings; the operations on plans
// return a new one.
struct PublicSettings {
  std::string edition, bundle_id, mcp_server_name, ui_lang, chat_send_key, compute_routing_mode,
      llm_profile_id, vault_root, db_path, python_path, provider, model, llm_model, base_url;
  bool has_api_key = false;
  std::string api_key_masked;
  std::uint32_t dpi = 0;
  std::string local_ocr, tile_grid;
  double tile_overlap = 0;
  std::string thinking;
  std::uint32_t workers = 0, max_tokens = 0;
  std::string active_profile_id;
  bool auto_route_by_security = false, cn_compliance_lock = false, telemetry_enabled = false,
       advanced_mode = false, onboarding_completed = false;
  std::vector<PublicProfile> profiles;
  std::string asr_provider, asr_base_url, asr_model;
  bool has_asr_api_key = false;
  std::string asr_api_key_masked;
  // The stored record itself, so code that uses this struct directly sees more than the JSON may
  // show.
  LawyerProfile lawyer_profile;
};

// Empty for a blank key, a fixed mask for one of up to eight characters.
std::string mask_key(std::string_view key);
PublicProfile to_public_profile(const ModelProfile& plan);
// The compact answer: 36 members in their fixed order.
common::OJson to_json(const PublicSettings& view);
common::OJson to_json(const PublicProfile& view);

}  // namespace state
