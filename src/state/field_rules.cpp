/*
 * Checks the free text of plan edits and settings updates, and builds the errors for both. Each
 * check trims a field, counts its characters, looks for control or direction characters, and stops
 * at the first refusal. Refusals name a field by its request key; plan_error and settings_error
 * swap the key for a Chinese label through their own tables when they write the text.
 * field_refusal applies the same two rules for a caller that brings its own label and wants only
 * the text.
 */
#include "state/field_rules.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "common/utf8.h"
#include "state/host_scope.h"
#include "state/text_util.h"

namespace state {
namespace {

// `label` holds the request's key in the checks below, not the Chinese words. `value` points at an
// optional owned elsewhere, so that an absent field can be told from a blank one; the optional
// must outlive the Field.
struct Field {
  const char* label;
  const std::optional<std::string>* value;
  std::size_t max_chars;
};

// The request's keys and the words the Chinese text names them by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFieldLabels{{
    {"id", "算力方案编号"},
    {"name", "算力方案名称"},
    {"mode", "算力方案模式"},
    {"provider", "服务商"},
    {"base_url", "Base URL"},
    {"api_key", "API Key"},
    {"vlm_model", "视觉解析模型（VLM）名称"},
    {"llm_model", "文本模型名称"},
}};

// A key missing from the table is returned as it stands, so a new field without a label still
// gives a readable text.
std::string label_of(const std::string& key) {
  for (const auto& [k, label] : kFieldLabels)
    if (k == key) return std::string(label);
  return key;
}

// The settings update's keys and the words the Chinese text names them by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSettingsLabels{{
    {"db_path", "数据库路径"},
    {"provider", "服务商"},
    {"model", "视觉解析模型（VLM）名称"},
    {"llm_model", "文本模型名称"},
    {"base_url", "Base URL"},
    {"api_key", "API Key"},
    {"tile_grid", "切片网格"},
    {"thinking", "思考模式"},
    {"asr_provider", "语音识别服务商"},
    {"asr_base_url", "语音识别 Base URL"},
    {"asr_model", "语音识别模型名称"},
    {"asr_api_key", "语音识别 API Key"},
    {"lawyer_profile", "名片内容"},
}};

// The settings have a table of their own because their keys differ: the vision model is "model"
// here and "vlm_model" in a plan.
std::string settings_label_of(const std::string& key) {
  for (const auto& [k, label] : kSettingsLabels)
    if (k == key) return std::string(label);
  return key;
}

}  // namespace

// The limit is inclusive: with max_chars 100, a text of 100 characters passes and one of 101 is
// refused. Nothing is trimmed here, so the caller passes the text in the form it will store.
std::optional<std::string> field_refusal(std::string_view label, std::string_view text,
                                         std::size_t max_chars) {
  if (common::utf8::length(text) > max_chars)
    return std::string(label) + "过长（最多 " + std::to_string(max_chars) + " 个字符）";
  if (common::utf8::has_control_or_bidi(text))
    return std::string(label) + "不能包含控制字符或文字方向控制字符";
  return std::nullopt;
}

common::Status check_plan_fields(const UpsertProfilePayload& p) {
  // Field needs the address of an optional, so these five are copied into locals that live through
  // the loop. The id, the key and the text model are optionals in the payload and are pointed at
  // directly.
  const std::optional<std::string> name = p.name, mode = p.mode, provider = p.provider,
                                   base_url = p.base_url, vlm_model = p.vlm_model;
  // Named by the request's keys: the interface words each field itself.
  for (const Field& f :
       {Field{"id", &p.id, kMaxPlanIdChars}, Field{"name", &name, kMaxPlanNameChars},
        Field{"mode", &mode, kMaxWordChars}, Field{"provider", &provider, kMaxWordChars},
        Field{"base_url", &base_url, kMaxUrlChars}, Field{"api_key", &p.api_key, kMaxKeyChars},
        Field{"vlm_model", &vlm_model, kMaxModelChars},
        Field{"llm_model", &p.llm_model, kMaxModelChars}}) {
    if (!*f.value) continue;
    // Trimming comes before counting, so surrounding blanks do not use up the limit: a name of 100
    // characters with a space on each side still passes.
    const std::string text = trim_ws(**f.value);
    if (common::utf8::length(text) > f.max_chars) {
      return plan_error(PlanError::kFieldTooLong,
                        {{"field", f.label}, {"limit", std::to_string(f.max_chars)}});
    }
    // Length is tested first, so a field that breaks both rules is reported as too long.
    if (common::utf8::has_control_or_bidi(text))
      return plan_error(PlanError::kFieldControl, {{"field", f.label}});
  }
  return common::ok_status();
}

// Runs in four steps: the database path, the plain text fields, the form of the two Base URLs,
// then the business card. Only the first refusal is returned, so the user may meet a second one
// after mending the first.
common::Status check_settings_fields(const UpdateSettingsPayload& p) {
  // Named by the request's keys: the interface words each field itself.
  const auto refusal = [](const char* key, std::string_view text,
                          std::size_t max_chars) -> std::optional<common::Error> {
    if (common::utf8::length(text) > max_chars)
      return settings_error(SettingsError::kFieldTooLong,
                            {{"field", key}, {"limit", std::to_string(max_chars)}});
    if (common::utf8::has_control_or_bidi(text))
      return settings_error(SettingsError::kFieldControl, {{"field", key}});
    return std::nullopt;
  };
  if (p.db_path) {
    // " data/v.db " is trimmed to "data/v.db" and refused as relative, while "/data/v.db" passes.
    // A value of only blanks becomes empty and passes.
    const std::string path = trim_ws(*p.db_path);
    if (auto refused = refusal("db_path", path, kMaxPathChars)) return *refused;
    // Blank changes nothing; anything else must name one file wherever the process runs.
    if (!path.empty() && path.front() != '/')
      return settings_error(SettingsError::kRelativeDbPath, {{"path", path}});
  }
  for (const Field& f :
       {Field{"provider", &p.provider, kMaxWordChars}, Field{"model", &p.model, kMaxModelChars},
        Field{"llm_model", &p.llm_model, kMaxModelChars},
        Field{"base_url", &p.base_url, kMaxUrlChars}, Field{"api_key", &p.api_key, kMaxKeyChars},
        Field{"tile_grid", &p.tile_grid, kMaxWordChars},
        Field{"thinking", &p.thinking, kMaxWordChars},
        Field{"asr_provider", &p.asr_provider, kMaxWordChars},
        Field{"asr_base_url", &p.asr_base_url, kMaxUrlChars},
        Field{"asr_model", &p.asr_model, kMaxModelChars},
        Field{"asr_api_key", &p.asr_api_key, kMaxKeyChars}}) {
    // An absent field is not part of this update, so there is nothing to judge.
    if (!*f.value) continue;
    if (auto refused = refusal(f.label, trim_ws(**f.value), f.max_chars)) return *refused;
  }
  // Model and speech endpoints are HTTP addresses (the one host rule); blank clears the field.
  for (const Field& f : {Field{"base_url", &p.base_url, kMaxUrlChars},
                         Field{"asr_base_url", &p.asr_base_url, kMaxUrlChars}}) {
    if (!*f.value) continue;
    // The loop above has already refused addresses that are too long or hold control characters,
    // so the host rule only sees text that passed both tests.
    const std::string url = trim_ws(**f.value);
    if (!url.empty() && classify_host_scope(url) == "invalid")
      return settings_error(SettingsError::kNotHttpAddress, {{"field", f.label}, {"url", url}});
  }
  // An update without a card ends here; the steps above have covered all its other text.
  if (!p.lawyer_profile) return common::ok_status();
  const LawyerProfile& c = *p.lawyer_profile;
  // All eight card fields are reported under the one key "lawyer_profile", so the error does not
  // tell which of them was refused. The limit holds for each field separately, not for the card as
  // a whole.
  for (const std::string* f :
       {&c.law_firm_cn, &c.law_firm_en, &c.law_firm_address, &c.law_firm_phone, &c.lawyer_name,
        &c.lawyer_title, &c.lawyer_license_no, &c.lawyer_phone}) {
    if (auto refused = refusal("lawyer_profile", trim_ws(*f), kMaxCardFieldChars)) return *refused;
  }
  return common::ok_status();
}

// Codes start with "settings." here and "plans." for PlanError, which keeps the kinds both enums
// share, such as kFieldTooLong, apart.
std::string_view error_kind_name(SettingsError kind) {
  switch (kind) {
    case SettingsError::kFieldTooLong:
      return "settings.field_too_long";
    case SettingsError::kFieldControl:
      return "settings.field_control";
    case SettingsError::kNotHttpAddress:
      return "settings.not_http_address";
    case SettingsError::kRelativeDbPath:
      return "settings.relative_db_path";
    case SettingsError::kSaveFailed:
      return "settings.save_failed";
    case SettingsError::kUnreadableKept:
      return "settings.unreadable_kept";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

common::Error settings_error(SettingsError kind, common::ErrorFields fields) {
  const auto f = [&](std::string_view key) { return common::error_field(fields, key); };
  // The label is looked up for every kind, though only the length, control character and address
  // texts use it.
  const std::string label = settings_label_of(f("field"));
  std::string text;
  switch (kind) {
    case SettingsError::kFieldTooLong:
      text = label + "过长（最多 " + f("limit") + " 个字符）";
      break;
    case SettingsError::kFieldControl:
      text = label + "不能包含控制字符或文字方向控制字符";
      break;
    case SettingsError::kNotHttpAddress:
      text = label + "无效：只接受 http:// 或 https:// 地址\n详情：" + f("url");
      break;
    case SettingsError::kRelativeDbPath:
      text = "数据库路径必须是绝对路径（以 / 开头）\n详情：" + f("path");
      break;
    case SettingsError::kSaveFailed:
      text = "保存配置失败: " + f("detail");
      break;
    case SettingsError::kUnreadableKept:
      text = "保存配置失败: 原配置文件无法读取，也无法移到一旁保留，因此没有覆盖它";
      break;
  }
  // `fields` is moved after the text is finished, since `f` reads from it until then.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

std::string_view error_kind_name(PlanError kind) {
  switch (kind) {
    case PlanError::kEmptyName:
      return "plans.empty_name";
    case PlanError::kBadBaseUrl:
      return "plans.bad_base_url";
    case PlanError::kEmptyVisionModel:
      return "plans.empty_vision_model";
    case PlanError::kNotFound:
      return "plans.not_found";
    case PlanError::kKeepOne:
      return "plans.keep_one";
    case PlanError::kFieldTooLong:
      return "plans.field_too_long";
    case PlanError::kFieldControl:
      return "plans.field_control";
  }
  return "";
}

// The label lookup sits inside the two cases that use it. Kinds without fields have fixed texts,
// so calling this with the default empty fields is enough for them.
common::Error plan_error(PlanError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case PlanError::kEmptyName:
      text = "算力方案名称不能为空";
      break;
    case PlanError::kBadBaseUrl:
      text = "请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）";
      break;
    case PlanError::kEmptyVisionModel:
      text = "视觉解析模型（VLM）名称不能为空";
      break;
    case PlanError::kNotFound:
      text = "算力方案不存在: " + common::error_field(fields, "id");
      break;
    case PlanError::kKeepOne:
      text = "至少需要保留 1 个算力方案";
      break;
    case PlanError::kFieldTooLong:
      text = label_of(common::error_field(fields, "field")) + "过长（最多 " +
             common::error_field(fields, "limit") + " 个字符）";
      break;
    case PlanError::kFieldControl:
      text = label_of(common::error_field(fields, "field")) + "不能包含控制字符或文字方向控制字符";
      break;
  }
  // The fields go along with the text, so a receiver can read the key and the limit without taking
  // the Chinese sentence apart.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace state
