// Creating, editing, selecting and deleting compute plans, and reading the create-or-edit request.

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string_view>

#include "common/changed_elsewhere.h"
#include "common/uuid.h"
#include "state/app_state.h"
#include "state/catalogue.h"
#include "state/field_rules.h"
#include "state/host_scope.h"
#include "state/json_read.h"
#include "state/text_util.h"

namespace state {
namespace {

// ---- reading the request ----------------------------------------------------------------

using Reader = std::function<common::Status(UpsertProfilePayload&, const common::Json&)>;

// One row of the request table. The payload reader skips a null for a row that is not required, so
// read sees null only for required fields, where it ends in a type error.
struct ProfileField {
  std::string_view key;
  bool required;
  Reader read;
};

// Adds a UTF-8 check to read_json_string, so that a string with broken bytes is refused here by
// key and does not reach the payload.
common::Result<std::string> read_text(const common::Json& v, std::string_view key) {
  auto r = read_json_string(v, key);
  if (r && !is_valid_utf8(*r))
    return common::Error{"invalid unicode in string at key `" + std::string(key) + "`"};
  return r;
}

// The lambda outlives this call inside the static table and keeps key as a view, so key must point
// at text that lives as long, such as the string literals passed below.
ProfileField text(std::string UpsertProfilePayload::*m, std::string_view key) {
  return {key, true, [m, key](UpsertProfilePayload& p, const common::Json& v) -> common::Status {
            auto r = read_text(v, key);
            if (!r) return r.failure();
            p.*m = std::move(*r);
            return common::ok_status();
          }};
}

ProfileField opt_text(std::optional<std::string> UpsertProfilePayload::*m, std::string_view key) {
  return {key, false, [m, key](UpsertProfilePayload& p, const common::Json& v) -> common::Status {
            auto r = read_text(v, key);
            if (!r) return r.failure();
            p.*m = std::move(*r);
            return common::ok_status();
          }};
}

ProfileField opt_bool(std::optional<bool> UpsertProfilePayload::*m, std::string_view key) {
  return {key, false, [m, key](UpsertProfilePayload& p, const common::Json& v) -> common::Status {
            auto r = read_json_bool(v, key);
            if (!r) return r.failure();
            p.*m = *r;
            return common::ok_status();
          }};
}

// In declaration order: the positional form and the order of "missing field" follow it.
const std::vector<ProfileField>& profile_fields() {
  using P = UpsertProfilePayload;
  // Built once, on first use. The payload reader uses a row's index both for its seen flags and
  // for the element of the positional form, so a row inserted in the middle shifts the meaning of
  // the elements after it and changes the accepted length.
  static const std::vector<ProfileField> all = {
      opt_text(&P::id, "id"),
      text(&P::name, "name"),
      text(&P::mode, "mode"),
      text(&P::provider, "provider"),
      text(&P::base_url, "base_url"),
      opt_text(&P::api_key, "api_key"),
      opt_bool(&P::clear_api_key, "clear_api_key"),
      text(&P::vlm_model, "vlm_model"),
      opt_text(&P::llm_model, "llm_model"),
      opt_bool(&P::requires_api_key, "requires_api_key"),
      opt_bool(&P::activate, "activate"),
  };
  return all;
}

// ---- the operations -----------------------------------------------------------------------

// A base URL the plan edit accepts: an HTTP address with a host (the one host rule).
bool acceptable_base_url(const std::string& url) {
  return !url.empty() && classify_host_scope(url) != "invalid";
}

// Any scope but the two named gives "byok". That would include "invalid", but upsert_model_profile
// has refused such a URL before it asks.
std::string mode_for_scope(const std::string& scope) {
  if (scope == "private") return "on_premise";
  if (scope == "loopback") return "local";
  return "byok";
}

// A key the interface sent back that should replace the stored one: not blank, not masked.
std::optional<std::string> usable_new_key(const std::optional<std::string>& key) {
  // An empty result means "no new key", on which an edit keeps the stored one. This lets the
  // interface send back the masked text it was shown without overwriting the key.
  if (!key) return std::nullopt;
  std::string k = trim_ws(*key);
  if (k.empty() || holds_mask(k)) return std::nullopt;
  return k;
}

bool has_plan(const VlmSettings& s, std::string_view id) {
  return std::any_of(s.profiles.begin(), s.profiles.end(),
                     [&](const ModelProfile& p) { return p.id == id; });
}

// "prof_" and the first eight hex digits of a fresh version-4 UUID, unused in the list.
common::Result<std::string> new_plan_id(const VlmSettings& s) {
  // Eight hex digits carry 32 bits, so a clash with a stored id is rare but possible; each clash
  // draws again, and sixteen in a row give the error below.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string id;
    try {
      id = common::new_uuid_id("prof_", 8);
    } catch (const std::runtime_error&) {
      return common::Error{"生成算力方案编号失败: 系统随机数不可用"};
    }
    if (!has_plan(s, id)) return id;
  }
  return common::Error{"生成算力方案编号失败: 编号重复"};
}

}  // namespace

// Accepts an object with named fields or an array with the fields in table order. Names in an
// object that match no table row, other than "existing", are ignored.
common::Result<UpsertProfilePayload> read_upsert_profile_payload(const common::Json& value) {
  UpsertProfilePayload payload;
  const auto& all = profile_fields();
  if (value.is_object()) {
    std::vector<bool> seen(all.size(), false);
    // common::Json keeps keys in ascending byte order, so the first refusal is deterministic.
    for (const auto& [key, v] : value.items()) {
      for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].key != key) continue;
        seen[i] = true;
        // Null in an optional field counts as absent and leaves the payload's default. In a
        // required field it goes on to the reader, which refuses it.
        if (v.is_null() && !all[i].required) break;
        if (auto st = all[i].read(payload, v); !st) return st.failure();
        break;
      }
    }
    // Only the object form names it; the positional form keeps its fields.
    if (auto it = value.find("existing"); it != value.end() && !it->is_null()) {
      auto r = read_json_bool(*it, "existing");
      if (!r) return r.failure();
      payload.existing = *r;
    }
    // Runs after the present fields have been read, so a wrong type is reported before a missing
    // field: an object holding only a numeric "name" fails on that number, not on the absent
    // "mode".
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].required && !seen[i])
        return common::Error{"missing field `" + std::string(all[i].key) + "`"};
    return payload;
  }
  if (value.is_array()) {
    // The array needs exactly one element per row. With eleven rows, ten elements fail here and
    // twelve fail the next check; an optional field is left out by a null in its place.
    if (value.size() < all.size())
      return common::Error{"invalid length " + std::to_string(value.size()) +
                           ", expected struct UpsertProfilePayload with " +
                           std::to_string(all.size()) + " elements"};
    if (value.size() > all.size())
      return common::Error{"invalid length " + std::to_string(value.size()) +
                           ", expected fewer elements in array"};
    for (size_t i = 0; i < all.size(); ++i) {
      if (value[i].is_null() && !all[i].required) continue;
      if (auto st = all[i].read(payload, value[i]); !st) return st.failure();
    }
    return payload;
  }
  return type_error(value, "struct UpsertProfilePayload", "");
}

// Trims and checks the request before change_settings is called, so a refusal there touches no
// settings. The checks run in a fixed order, and the first that fails decides the error.
common::Result<PublicSettings> AppState::upsert_model_profile(const UpsertProfilePayload& payload) {
  const std::string name = trim_ws(payload.name);
  const std::string base_url = trim_ws(payload.base_url);
  const std::string vlm_model = trim_ws(payload.vlm_model);
  if (name.empty()) return plan_error(PlanError::kEmptyName);
  if (!acceptable_base_url(base_url)) return plan_error(PlanError::kBadBaseUrl);
  if (vlm_model.empty()) return plan_error(PlanError::kEmptyVisionModel);
  if (auto st = check_plan_fields(payload); !st) return st.failure();

  const std::string scope = classify_host_scope(base_url);
  // When the request does not say, a key is required only for a public endpoint; a loopback or
  // private one goes without.
  const bool requires_api_key = payload.requires_api_key.value_or(scope == "public");
  const std::string llm_model = payload.llm_model ? trim_ws(*payload.llm_model) : std::string();
  // One of the four known modes is kept as sent, even if it does not fit the URL's scope. Other
  // text, blank included, is replaced: "abc" with a private URL becomes "on_premise".
  std::string mode = trim_ws(payload.mode);
  if (mode != "byok" && mode != "saas" && mode != "on_premise" && mode != "local")
    mode = mode_for_scope(scope);
  std::string provider = trim_ws(payload.provider);
  if (provider.empty()) provider = "custom";
  const std::optional<std::string> new_key = usable_new_key(payload.api_key);

  auto changed = change_settings([&](VlmSettings& settings) -> common::Status {
    std::string id = payload.id ? trim_ws(*payload.id) : std::string();
    if (id.empty()) {
      // The id is drawn inside the change, so it is checked against the same list that the plan is
      // then added to.
      auto fresh = new_plan_id(settings);
      if (!fresh) return fresh.failure();
      id = std::move(*fresh);
    }
    auto it = std::find_if(settings.profiles.begin(), settings.profiles.end(),
                           [&](const ModelProfile& p) { return p.id == id; });
    // An id that is not in the list normally creates a plan under that id. With existing set, the
    // caller meant to edit a plan that is no longer there, so it gets an error and the plan is not
    // created anew.
    if (it == settings.profiles.end() && payload.existing.value_or(false)) {
      return common::changed_elsewhere("plan", id);
    }
    if (it != settings.profiles.end()) {
      it->name = name;
      it->mode = mode;
      it->provider = provider;
      it->base_url = base_url;
      it->vlm_model = vlm_model;
      it->llm_model = llm_model;
      it->requires_api_key = requires_api_key;
      // Clearing wins over a new key sent in the same request. With neither, the stored key stays,
      // even when the base URL has changed.
      if (payload.clear_api_key.value_or(false))
        it->api_key.clear();
      else if (new_key)
        it->api_key = *new_key;
    } else {
      // The values go in by position and most are strings, so two of them swapped would still
      // compile.
      settings.profiles.push_back(ModelProfile{id, name, mode, provider, base_url,
                                               new_key.value_or(""), vlm_model, llm_model,
                                               requires_api_key});
    }
    // A request without the flag makes the saved plan the active one; only an explicit false
    // leaves the selection alone.
    if (payload.activate.value_or(true)) settings.active_profile_id = id;
    sync_legacy_fields_from_active(settings);
    return common::ok_status();
  });
  if (!changed) return changed.failure();
  return public_settings();
}

common::Result<PublicSettings> AppState::select_model_profile(const std::string& profile_id) {
  auto changed = change_settings([&](VlmSettings& settings) -> common::Status {
    // The id is compared exactly as given, without the trimming that upsert_model_profile applies.
    if (!has_plan(settings, profile_id))
      return plan_error(PlanError::kNotFound, {{"id", profile_id}});
    settings.active_profile_id = profile_id;
    sync_legacy_fields_from_active(settings);
    return common::ok_status();
  });
  if (!changed) return changed.failure();
  return public_settings();
}

common::Result<PublicSettings> AppState::delete_model_profile(const std::string& profile_id) {
  auto changed = change_settings([&](VlmSettings& settings) -> common::Status {
    auto& plans = settings.profiles;
    // Comes before the lookup, so with a single plan even an unknown id gives kKeepOne and not
    // kNotFound.
    if (plans.size() < 2) return plan_error(PlanError::kKeepOne);
    auto matches = [&](const ModelProfile& p) { return p.id == profile_id; };
    auto count = std::count_if(plans.begin(), plans.end(), matches);
    if (count == 0) return plan_error(PlanError::kNotFound, {{"id", profile_id}});
    // A hand-edited file may repeat an id; the list must never end up empty.
    if (static_cast<size_t>(count) == plans.size()) return plan_error(PlanError::kKeepOne);
    // The load adds a built-in plan to a list without one of its kind: when this deletes the
    // last, the record keeps the load from bringing it back.
    std::vector<const char*> last_of_kind;
    // Must run before the erase below, because it inspects the plans that are about to go.
    for (const BuiltinAddition& add : builtin_additions()) {
      bool deleting = false, kept = false;
      // A plan the addition counts sets deleting if its id matches, else kept. With two counted
      // plans, removing the first sets both flags and records nothing; removing the second later
      // sets deleting alone and records the addition.
      for (const ModelProfile& p : plans) (matches(p) ? deleting : kept) |= add.counts(p);
      if (deleting && !kept && !builtin_deleted(settings, add.id)) last_of_kind.push_back(add.id);
    }
    std::erase_if(plans, matches);
    settings.deleted_builtin_profiles.insert(settings.deleted_builtin_profiles.end(),
                                             last_of_kind.begin(), last_of_kind.end());
    // Otherwise the setting would go on naming a plan that is gone.
    if (settings.llm_profile_id == profile_id) settings.llm_profile_id.clear();
    sync_legacy_fields_from_active(settings);
    return common::ok_status();
  });
  if (!changed) return changed.failure();
  return public_settings();
}

}  // namespace state
