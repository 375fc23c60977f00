/*
 * Maps each error kind to a fixed name for programs and to a Chinese text for people. The two
 * switches cover the same kinds, so a new kind needs a case in both. The text is built from the
 * fields, and kind, text and fields then travel together in one error.
 */
#include "review/review_errors.h"

#include "review/entity_scope.h"

namespace review {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// missing kind. The empty name is left for a value outside the enumeration.
std::string_view error_kind_name(ReviewErrorKind kind) {
  switch (kind) {
    case ReviewErrorKind::kPersonNotFound:
      return "review.person_not_found";
    case ReviewErrorKind::kBlankPersonName:
      return "review.blank_person_name";
    case ReviewErrorKind::kUnknownRole:
      return "review.unknown_role";
    case ReviewErrorKind::kBadAnomalyStatus:
      return "review.bad_anomaly_status";
    case ReviewErrorKind::kAnomalyNotFound:
      return "review.anomaly_not_found";
    case ReviewErrorKind::kPartyRefreshFailed:
      return "review.party_refresh_failed";
    case ReviewErrorKind::kExportFailed:
      return "review.export_failed";
    case ReviewErrorKind::kProfileFailed:
      return "review.profile_failed";
    case ReviewErrorKind::kGraphFailed:
      return "review.graph_failed";
  }
  return "";
}

// The key used for the text must match the one the caller filled in: `kUnknownRole` with "role"
// set to "judge" reads "不支持的主体角色类型: judge".
common::Error review_error(ReviewErrorKind kind, common::ErrorFields fields) {
  const auto with = [&](std::string_view words, const char* key) {
    return std::string(words) + ": " + common::error_field(fields, key);
  };
  std::string text;
  switch (kind) {
    case ReviewErrorKind::kPersonNotFound:
      text = with("未找到对应学者/主体记录", "id");
      break;
    case ReviewErrorKind::kBlankPersonName:
      text = "主体名称不能为空";
      break;
    case ReviewErrorKind::kUnknownRole:
      text = with("不支持的主体角色类型", "role");
      break;
    case ReviewErrorKind::kBadAnomalyStatus:
      text = with("非法异常项状态", "status");
      break;
    case ReviewErrorKind::kAnomalyNotFound:
      text = with("异常项不存在", "id");
      break;
    case ReviewErrorKind::kPartyRefreshFailed:
      text = with(kPartyRefreshLabel, "detail");
      break;
    case ReviewErrorKind::kExportFailed:
      text = with("导出失败", "detail");
      break;
    case ReviewErrorKind::kProfileFailed:
      text = with("读取课题档案要素失败", "detail");
      break;
    case ReviewErrorKind::kGraphFailed:
      text = with("生成课题知识关系图失败", "detail");
      break;
  }
  // The fields are moved away here, so the text has to be finished before this line.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace review
