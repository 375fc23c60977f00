// The settings record's defaults and the JSON forms of the scholar card and the compute plans.
#include <array>
#include <utility>

#include "state/catalogue.h"
#include "state/json_read.h"
#include "state/settings.h"

namespace state {
namespace {

using CardField = std::string LawyerProfile::*;
// Ties each JSON key to its member, for both the reader and the writers of the card. The order is
// part of the format: the array form is read by position and the public form is written in this
// order, so moving an entry changes what existing arrays mean.
constexpr std::array<std::pair<const char*, CardField>, 8> kCardFields = {{
    {"law_firm_cn", &LawyerProfile::law_firm_cn},
    {"law_firm_en", &LawyerProfile::law_firm_en},
    {"law_firm_address", &LawyerProfile::law_firm_address},
    {"law_firm_phone", &LawyerProfile::law_firm_phone},
    {"lawyer_name", &LawyerProfile::lawyer_name},
    {"lawyer_title", &LawyerProfile::lawyer_title},
    {"lawyer_license_no", &LawyerProfile::lawyer_license_no},
    {"lawyer_phone", &LawyerProfile::lawyer_phone},
}};

// Stops at the first problem, checking the required keys in table order. Unlike the card reader,
// it treats an absent key as an error for these seven texts; keys it does not know are ignored.
common::Result<ModelProfile> read_model_profile(const common::Json& v) {
  if (!v.is_object()) return type_error(v, "struct ModelProfile", "");
  ModelProfile p;
  const std::pair<const char*, std::string ModelProfile::*> required[] = {
      {"id", &ModelProfile::id},
      {"name", &ModelProfile::name},
      {"mode", &ModelProfile::mode},
      {"provider", &ModelProfile::provider},
      {"base_url", &ModelProfile::base_url},
      {"api_key", &ModelProfile::api_key},
      {"vlm_model", &ModelProfile::vlm_model}};
  for (const auto& [key, field] : required) {
    auto it = v.find(key);
    // A plan without "name" gives "missing field `name`". Requiring the key, even with an empty
    // text, keeps a half-written plan from being accepted.
    if (it == v.end()) return common::Error{std::string("missing field `") + key + "`"};
    auto s = read_json_string(*it, key);
    if (!s) return s.failure();
    p.*field = std::move(*s);
  }
  // The last two keys may be absent: the model text then stays empty and `requires_api_key` stays
  // true. A key that is present must still read correctly, or the plan is refused.
  if (auto it = v.find("llm_model"); it != v.end()) {
    auto s = read_json_string(*it, "llm_model");
    if (!s) return s.failure();
    p.llm_model = std::move(*s);
  }
  if (auto it = v.find("requires_api_key"); it != v.end()) {
    auto b = read_json_bool(*it, "requires_api_key");
    if (!b) return b.failure();
    p.requires_api_key = *b;
  }
  return p;
}

}  // namespace

VlmSettings VlmSettings::defaults() {
  VlmSettings s;
  s.ui_lang = "zh";
  s.chat_send_key = "enter";
  s.compute_routing_mode = "unified";
  s.llm_profile_id = "";
  s.provider = "qwen_dashscope";
  s.model = "qwen3-vl-plus";
  s.llm_model = "qwen-plus";
  s.base_url = kDashscopeBaseUrl;
  s.api_key = "";
  s.dpi = 300;
  s.local_ocr = "auto";
  s.dpi_upgraded_v031 = true;
  s.tile_grid = "2x3";
  s.tile_overlap = 0.06;
  s.thinking = "disabled";
  s.workers = 5;
  s.max_tokens = 8192;
  s.auto_route_by_security = true;
  s.cn_compliance_lock = false;
  s.telemetry_enabled = true;
  s.advanced_mode = false;
  s.onboarding_completed = false;
  // The catalogue is built from the provider, models, address and key assigned above, so those
  // lines must come first; otherwise the plans would start from empty texts.
  auto [active, plans] = default_profiles_from({.provider = s.provider,
                                                .vlm_model = s.model,
                                                .llm_model = s.llm_model,
                                                .base_url = s.base_url,
                                                .api_key = s.api_key});
  s.active_profile_id = std::move(active);
  s.profiles = std::move(plans);
  s.asr_provider = "auto";
  s.asr_base_url = "";
  s.asr_model = "FunAudioLLM/SenseVoiceSmall";
  s.asr_api_key = "";
  s.lawyer_profile = LawyerProfile{};
  s.lawyer_profile.lawyer_title = kDefaultLawyerTitle;
  return s;
}

// Accepts the keyed and the positional form. The first value that is not accepted ends the read
// with its error, and the partly filled card is dropped.
common::Result<LawyerProfile> read_lawyer_profile(const common::Json& value) {
  LawyerProfile card;
  if (value.is_object()) {
    for (const auto& [key, field] : kCardFields) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      auto s = read_json_string(*it, key);
      if (!s) return s.failure();
      card.*field = std::move(*s);
    }
    return card;
  }
  if (value.is_array()) {
    // Nine values give "invalid length 9, expected fewer elements in array". The check also keeps
    // the index into kCardFields within its eight entries. A shorter array is fine: three strings
    // fill the first three fields and leave the other five empty.
    if (value.size() > kCardFields.size())
      return common::Error{"invalid length " + std::to_string(value.size()) +
                           ", expected fewer elements in array"};
    for (size_t i = 0; i < value.size(); ++i) {
      auto s = read_json_string(value[i], kCardFields[i].first);
      if (!s) return s.failure();
      card.*kCardFields[i].second = std::move(*s);
    }
    return card;
  }
  return type_error(value, "struct LawyerProfile", "");
}

// Keeps the order of the list and gives no partial result: one refused plan refuses them all. An
// empty array is a valid, empty list here; the settings load treats it as if no list were stored.
common::Result<std::vector<ModelProfile>> read_model_profiles(const common::Json& value) {
  if (!value.is_array()) return type_error(value, "a sequence", "");
  std::vector<ModelProfile> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto p = read_model_profile(item);
    if (!p) return p.failure();
    out.push_back(std::move(*p));
  }
  return out;
}

common::Json lawyer_profile_to_json(const LawyerProfile& card) {
  common::Json j = common::Json::object();
  for (const auto& [key, field] : kCardFields) j[key] = card.*field;
  return j;
}

// OJson keeps keys in the order they are added, so the order of kCardFields becomes the order of
// the output.
common::OJson lawyer_profile_to_public_json(const LawyerProfile& card) {
  common::OJson j = common::OJson::object();
  for (const auto& [key, field] : kCardFields) j[key] = card.*field;
  return j;
}

// Writes all nine fields, the key included as held, which is why the settings file is created
// readable by its owner only. The names must match read_model_profile: a renamed required key
// would make the next load refuse the whole list and build the default catalogue instead.
common::Json model_profile_to_json(const ModelProfile& p) {
  return common::Json{{"id", p.id},
                      {"name", p.name},
                      {"mode", p.mode},
                      {"provider", p.provider},
                      {"base_url", p.base_url},
                      {"api_key", p.api_key},
                      {"vlm_model", p.vlm_model},
                      {"llm_model", p.llm_model},
                      {"requires_api_key", p.requires_api_key}};
}

}  // namespace state
