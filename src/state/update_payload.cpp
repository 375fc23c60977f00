// Reading the partial settings update sent by the interface.
#include <functional>
#include <string_view>
#include <vector>

#include "state/json_read.h"
#include "state/settings.h"

namespace state {
namespace {

using Reader = std::function<common::Status(UpdateSettingsPayload&, const common::Json&)>;

// Binds one optional member, its key and its value reader into a single Reader. The member is
// assigned only after the read succeeds, so a refused value leaves it unset and the failure goes
// up unchanged.
template <class T, class F>
Reader field(std::optional<T> UpdateSettingsPayload::*member, std::string_view key, F read) {
  return [member, key, read](UpdateSettingsPayload& p, const common::Json& v) -> common::Status {
    auto r = read(v, key);
    if (!r) return r.failure();
    p.*member = std::move(*r);
    return common::ok_status();
  };
}

struct PayloadField {
  std::string_view key;
  Reader read;
};

// In declaration order: the positional form follows it.
const std::vector<PayloadField>& payload_fields() {
  // Built once, on the first call, and shared by later ones. The views in key, and those captured
  // by the readers, point at string literals, so they stay valid as long as the table does.
  static const std::vector<PayloadField> all = [] {
    using P = UpdateSettingsPayload;
    auto str = [](std::optional<std::string> P::*m, std::string_view k) {
      return PayloadField{k, field(m, k, read_json_string)};
    };
    auto u32 = [](std::optional<std::uint32_t> P::*m, std::string_view k) {
      return PayloadField{k, field(m, k, read_json_u32)};
    };
    auto boolean = [](std::optional<bool> P::*m, std::string_view k) {
      return PayloadField{k, field(m, k, read_json_bool)};
    };
    // Reads the nested profile and adds the outer key to a failure. An error that already names a
    // key gets " in `lawyer_profile`" after it, one that names none gets " at key
    // `lawyer_profile`".
    auto card = [](const common::Json& v, std::string_view key) -> common::Result<LawyerProfile> {
      auto r = read_lawyer_profile(v);
      if (!r) {
        const bool nested = r.error().find(" at key `") != std::string::npos;
        return common::with_words_after(r.failure(),
                                        (nested ? " in `" : " at key `") + std::string(key) + "`");
      }
      return r;
    };
    // Position 0 is ui_lang and the last is lawyer_profile. Inserting or moving an entry changes
    // what each place of an array means, and the table's size is the length an array must have.
    return std::vector<PayloadField>{
        str(&P::ui_lang, "ui_lang"),
        str(&P::chat_send_key, "chat_send_key"),
        str(&P::compute_routing_mode, "compute_routing_mode"),
        str(&P::active_profile_id, "active_profile_id"),
        str(&P::llm_profile_id, "llm_profile_id"),
        str(&P::db_path, "db_path"),
        str(&P::provider, "provider"),
        str(&P::model, "model"),
        str(&P::llm_model, "llm_model"),
        str(&P::base_url, "base_url"),
        str(&P::api_key, "api_key"),
        u32(&P::dpi, "dpi"),
        str(&P::local_ocr, "local_ocr"),
        str(&P::tile_grid, "tile_grid"),
        PayloadField{"tile_overlap", field(&P::tile_overlap, "tile_overlap", read_json_f64)},
        str(&P::thinking, "thinking"),
        u32(&P::workers, "workers"),
        u32(&P::max_tokens, "max_tokens"),
        boolean(&P::auto_route_by_security, "auto_route_by_security"),
        boolean(&P::cn_compliance_lock, "cn_compliance_lock"),
        boolean(&P::telemetry_enabled, "telemetry_enabled"),
        boolean(&P::advanced_mode, "advanced_mode"),
        boolean(&P::onboarding_completed, "onboarding_completed"),
        str(&P::asr_provider, "asr_provider"),
        str(&P::asr_base_url, "asr_base_url"),
        str(&P::asr_model, "asr_model"),
        str(&P::asr_api_key, "asr_api_key"),
        PayloadField{"lawyer_profile", field(&P::lawyer_profile, "lawyer_profile", card)},
    };
  }();
  return all;
}

}  // namespace

// Accepts an object, matched by key, or an array, matched by position. The first refused value
// ends the read and the partly filled payload is dropped. A key that the table does not hold is
// passed over without an error.
common::Result<UpdateSettingsPayload> read_update_settings_payload(const common::Json& value) {
  UpdateSettingsPayload payload;
  const auto& all = payload_fields();
  if (value.is_object()) {
    // common::Json keeps keys in ascending byte order, so the first refusal is deterministic.
    for (const auto& [key, v] : value.items()) {
      for (const PayloadField& f : all) {
        if (f.key != key) continue;
        // Null reads like an absent key: the member stays empty, which later means "leave this
        // setting alone".
        if (!v.is_null())
          if (auto st = f.read(payload, v); !st) return st.failure();
        break;
      }
    }
    return payload;
  }
  if (value.is_array()) {
    const std::string expected =
        "struct UpdateSettingsPayload with " + std::to_string(all.size()) + " elements";
    // The length must match exactly, and both tests come before the loop, so value[i] stays in
    // range. With 28 fields, an array of 27 gives "invalid length 27, expected struct
    // UpdateSettingsPayload with 28 elements".
    if (value.size() < all.size())
      return common::Error{"invalid length " + std::to_string(value.size()) + ", expected " +
                           expected};
    if (value.size() > all.size())
      return common::Error{"invalid length " + std::to_string(value.size()) +
                           ", expected fewer elements in array"};
    for (size_t i = 0; i < all.size(); ++i) {
      // A null holds the place of a field that is not being changed, since positions cannot be
      // left out.
      if (value[i].is_null()) continue;
      if (auto st = all[i].read(payload, value[i]); !st) return st.failure();
    }
    return payload;
  }
  return type_error(value, "struct UpdateSettingsPayload", "");
}

}  // namespace state
