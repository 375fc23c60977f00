#include "state/field_rules.h"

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
  return first_refusal({{"算力方案编号", &p.id, kMaxPlanIdChars},
                        {"算力方案名称", &name, kMaxPlanNameChars},
                        {"算力方案模式", &mode, kMaxWordChars},
                        {"服务商", &provider, kMaxWordChars},
                        {"Base URL", &base_url, kMaxUrlChars},
                        {"API Key", &p.api_key, kMaxKeyChars},
                        {"视觉解析模型（VLM）名称", &vlm_model, kMaxModelChars},
                        {"文本模型名称", &p.llm_model, kMaxModelChars}});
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

}  // namespace state
