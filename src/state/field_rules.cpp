#include "state/field_rules.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "common/utf8.h"
#include "state/host_scope.h"
#include "state/text_util.h"

namespace state {
namespace {

struct Field {
  const char* label;
  const std::optional<std::string>* value;
  std::size_t max_chars;
};

common::Status first_refusal(std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    if (!f.value || !*f.value) continue;
    if (auto refused = field_refusal(f.label, trim_ws(**f.value), f.max_chars))
      return common::Error{*refused};
  }
  return common::ok_status();
}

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

std::string label_of(const std::string& key) {
  for (const auto& [k, label] : kFieldLabels)
    if (k == key) return std::string(label);
  return key;
}

}  // namespace

std::optional<std::string> field_refusal(std::string_view label, std::string_view text,
                                         std::size_t max_chars) {
  if (common::utf8::length(text) > max_chars)
    return std::string(label) + "过长（最多 " + std::to_string(max_chars) + " 个字符）";
  if (common::utf8::has_control_or_bidi(text))
    return std::string(label) + "不能包含控制字符或文字方向控制字符";
  return std::nullopt;
}

common::Status check_plan_fields(const UpsertProfilePayload& p) {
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
    const std::string text = trim_ws(**f.value);
    if (common::utf8::length(text) > f.max_chars) {
      return plan_error(PlanError::kFieldTooLong,
                        {{"field", f.label}, {"limit", std::to_string(f.max_chars)}});
    }
    if (common::utf8::has_control_or_bidi(text))
      return plan_error(PlanError::kFieldControl, {{"field", f.label}});
  }
  return common::ok_status();
}

common::Status check_settings_fields(const UpdateSettingsPayload& p) {
  if (p.db_path) {
    const std::string path = trim_ws(*p.db_path);
    if (auto refused = field_refusal("数据库路径", path, kMaxPathChars))
      return common::Error{*refused};
    // Blank changes nothing; anything else must name one file wherever the process runs.
    if (!path.empty() && path.front() != '/') return common::Error{relative_db_path_text(path)};
  }
  auto st = first_refusal({{"服务商", &p.provider, kMaxWordChars},
                           {"视觉解析模型（VLM）名称", &p.model, kMaxModelChars},
                           {"文本模型名称", &p.llm_model, kMaxModelChars},
                           {"Base URL", &p.base_url, kMaxUrlChars},
                           {"API Key", &p.api_key, kMaxKeyChars},
                           {"切片网格", &p.tile_grid, kMaxWordChars},
                           {"思考模式", &p.thinking, kMaxWordChars},
                           {"语音识别服务商", &p.asr_provider, kMaxWordChars},
                           {"语音识别 Base URL", &p.asr_base_url, kMaxUrlChars},
                           {"语音识别模型名称", &p.asr_model, kMaxModelChars},
                           {"语音识别 API Key", &p.asr_api_key, kMaxKeyChars}});
  if (!st) return st;
  // Model and speech endpoints are HTTP addresses (the one host rule); blank clears the field.
  for (const Field& f : {Field{"Base URL", &p.base_url, kMaxUrlChars},
                         Field{"语音识别 Base URL", &p.asr_base_url, kMaxUrlChars}}) {
    if (!*f.value) continue;
    const std::string url = trim_ws(**f.value);
    if (!url.empty() && classify_host_scope(url) == "invalid") {
      return common::Error{not_http_address_text(f.label, url)};
    }
  }
  if (!p.lawyer_profile) return st;
  const LawyerProfile& c = *p.lawyer_profile;
  for (const std::string* f :
       {&c.law_firm_cn, &c.law_firm_en, &c.law_firm_address, &c.law_firm_phone, &c.lawyer_name,
        &c.lawyer_title, &c.lawyer_license_no, &c.lawyer_phone}) {
    if (auto refused = field_refusal("名片内容", trim_ws(*f), kMaxCardFieldChars))
      return common::Error{*refused};
  }
  return common::ok_status();
}

std::string not_http_address_text(std::string_view label, const std::string& url) {
  return std::string(label) + "无效：只接受 http:// 或 https:// 地址（" + url + "）";
}

std::string relative_db_path_text(const std::string& path) {
  return "数据库路径必须是绝对路径（以 / 开头）: " + path;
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
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace state
