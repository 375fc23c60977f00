#include "updater/updater_errors.h"

#include <string>

namespace updater {

std::string_view error_kind_name(UpdaterErrorKind kind) {
  switch (kind) {
    case UpdaterErrorKind::kBusy:
      return "updater.busy";
    case UpdaterErrorKind::kNoGateway:
      return "updater.no_gateway";
    case UpdaterErrorKind::kGatewayUnreachable:
      return "updater.gateway_unreachable";
    case UpdaterErrorKind::kGatewayStatus:
      return "updater.gateway_status";
    case UpdaterErrorKind::kGatewayUnreadable:
      return "updater.gateway_unreadable";
    case UpdaterErrorKind::kSignatureRejected:
      return "updater.signature_rejected";
    case UpdaterErrorKind::kDowngrade:
      return "updater.downgrade";
    case UpdaterErrorKind::kDownloadFailed:
      return "updater.download_failed";
    case UpdaterErrorKind::kCancelled:
      return "updater.cancelled";
    case UpdaterErrorKind::kPackageIncomplete:
      return "updater.package_incomplete";
  }
  return "";
}

common::Error updater_error(UpdaterErrorKind kind, common::ErrorFields fields) {
  const auto gateway_text = [&](const char* lead) {
    return std::string(lead) + " (" + common::error_field(fields, "gateway") +
           "): " + common::error_field(fields, "detail");
  };
  std::string text;
  switch (kind) {
    case UpdaterErrorKind::kBusy:
      text = "更新任务正在进行中，请稍候…";
      break;
    case UpdaterErrorKind::kNoGateway:
      text = "当前无法连接官方更新网关，请检查网络后重试";
      break;
    case UpdaterErrorKind::kGatewayUnreachable:
      text = gateway_text("连接更新网关失败");
      break;
    case UpdaterErrorKind::kGatewayStatus:
      text = gateway_text("更新网关响应异常");
      break;
    case UpdaterErrorKind::kGatewayUnreadable:
      text = gateway_text("解析更新网关响应失败");
      break;
    case UpdaterErrorKind::kSignatureRejected:
      text = "更新清单 Ed25519 官方数字签名校验未通过，已拒绝不安全更新";
      break;
    case UpdaterErrorKind::kDowngrade:
      text = "更新清单版本 v" + common::error_field(fields, "version") + " 不高于当前版本 v" +
             common::error_field(fields, "current") + "，已拒绝降级安装";
      break;
    case UpdaterErrorKind::kDownloadFailed:
      text = "更新包下载或完整性校验失败：" + common::error_field(fields, "detail");
      break;
    case UpdaterErrorKind::kCancelled:
      text = "已取消更新下载";
      break;
    case UpdaterErrorKind::kPackageIncomplete:
      text = "安装包不完整，缺少应用启动所需的文件 " + common::error_field(fields, "file") +
             "，已拒绝安装";
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace updater
