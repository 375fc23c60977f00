/*
 * Gives each kind of updater error a dotted name and a Chinese text. updater_error chooses the
 * text by kind, fills in values looked up by name in the caller's fields, and passes kind, text
 * and fields on together. A rejected manifest takes a second step, where its "reason" field
 * chooses the wording. A new kind needs a case in both switches; neither has a default branch, so
 * a compiler can warn when one is forgotten.
 */
#include "updater/updater_errors.h"

#include <string>

namespace updater {

namespace {

// The refusal of a manifest that could not be checked, by its reason.
std::string manifest_refusal_text(const common::ErrorFields& fields) {
  // The reasons are plain strings that must match, letter for letter, those
  // verify_release_manifest_inner passes; the compiler cannot notice a difference.
  const std::string reason = common::error_field(fields, "reason");
  const std::string detail = common::error_field(fields, "detail");
  if (reason == "algorithm") return "不支持的更新清单签名算法: " + detail;
  if (reason == "payload_encoding") return "更新清单负载 Base64 解码失败: " + detail;
  if (reason == "signature_encoding") return "更新清单签名 Base64 解码失败: " + detail;
  if (reason == "signature_length") return "Ed25519 签名长度异常（需 64 字节）";
  // The different key problems share this lead and are told apart only by the detail that follows
  // it.
  if (reason == "public_key") return "内置公钥加载失败: " + detail;
  if (reason == "platform")
    return "更新包平台不匹配（当前需要 " + common::error_field(fields, "want") + "，收到 " +
           common::error_field(fields, "got") + "）";
  // Reached for "no_manifest" and also for a reason not listed above, so a new reason would read
  // as an absent manifest until it gets its own line.
  return "更新响应缺少签名清单 (manifest)";
}

}  // namespace

// The names are spelled out and not derived from the enumerators, so renaming or reordering the
// enum leaves them unchanged. The views point at string literals and stay valid for the whole run.
std::string_view error_kind_name(UpdaterErrorKind kind) {
  switch (kind) {
    case UpdaterErrorKind::kBusy:
      return "updater.busy";
    case UpdaterErrorKind::kNotRunning:
      return "updater.not_running";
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
    case UpdaterErrorKind::kNoMirror:
      return "updater.no_mirror";
    case UpdaterErrorKind::kNoDomesticMirror:
      return "updater.no_domestic_mirror";
    case UpdaterErrorKind::kCacheFolderFailed:
      return "updater.cache_folder_failed";
    case UpdaterErrorKind::kUnpackFolderFailed:
      return "updater.unpack_folder_failed";
    case UpdaterErrorKind::kUnpackFailed:
      return "updater.unpack_failed";
    case UpdaterErrorKind::kPackageAppMissing:
      return "updater.package_app_missing";
    case UpdaterErrorKind::kTargetUnsafe:
      return "updater.target_unsafe";
    case UpdaterErrorKind::kTargetNotWritable:
      return "updater.target_not_writable";
    case UpdaterErrorKind::kInstallScriptFailed:
      return "updater.install_script_failed";
    case UpdaterErrorKind::kInstallerStartFailed:
      return "updater.installer_start_failed";
    case UpdaterErrorKind::kManifestRejected:
      return "updater.manifest_rejected";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

common::Error updater_error(UpdaterErrorKind kind, common::ErrorFields fields) {
  // Shared form of the three gateway failures: gateway "g1" with detail "HTTP 502 Bad Gateway"
  // gives the lead, then " (g1): HTTP 502 Bad Gateway". It holds `fields` by reference, so it must
  // be called before they are moved away at the end.
  const auto gateway_text = [&](const char* lead) {
    return std::string(lead) + " (" + common::error_field(fields, "gateway") +
           "): " + common::error_field(fields, "detail");
  };
  std::string text;
  switch (kind) {
    case UpdaterErrorKind::kBusy:
      text = "更新任务正在进行中，请稍候…";
      break;
    case UpdaterErrorKind::kNotRunning:
      text = "当前没有正在进行的更新";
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
    // Takes no fields: a signature that does not match and a verification that could not be set up
    // get the same text.
    case UpdaterErrorKind::kSignatureRejected:
      text = "更新清单 Ed25519 官方数字签名校验未通过，已拒绝不安全更新";
      break;
    case UpdaterErrorKind::kDowngrade:
      // The text adds the "v" itself, so both fields should come without one; "v1.2.0" would read
      // as "vv1.2.0".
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
    case UpdaterErrorKind::kNoMirror:
      text = "未找到可用的 HTTPS 更新镜像地址";
      break;
    case UpdaterErrorKind::kNoDomesticMirror:
      text = "已开启中国境内合规锁，但本次更新尚未配置境内下载镜像";
      break;
    case UpdaterErrorKind::kCacheFolderFailed:
      text = "创建本地更新缓存目录失败: " + common::error_field(fields, "detail");
      break;
    case UpdaterErrorKind::kUnpackFolderFailed:
      text = "创建临时解包目录失败: " + common::error_field(fields, "detail");
      break;
    case UpdaterErrorKind::kUnpackFailed:
      text = "解包更新包失败: " + common::error_field(fields, "detail");
      break;
    case UpdaterErrorKind::kPackageAppMissing:
      text = "安装包内未找到应用程序包: " + common::error_field(fields, "folder");
      break;
    case UpdaterErrorKind::kTargetUnsafe:
      text = "更新安装目标不安全，已拒绝替换：" + common::error_field(fields, "target");
      break;
    case UpdaterErrorKind::kTargetNotWritable:
      text = "安装目录不可写，无法自动更新：" + common::error_field(fields, "folder");
      break;
    case UpdaterErrorKind::kInstallScriptFailed:
      text = "写入更新安装脚本失败: " + common::error_field(fields, "detail");
      break;
    case UpdaterErrorKind::kInstallerStartFailed:
      text = "启动后台替换安装进程失败: " + common::error_field(fields, "detail");
      break;
    case UpdaterErrorKind::kManifestRejected:
      text = manifest_refusal_text(fields);
      break;
  }
  // The fields are moved here, so every text that reads them has to be finished by now.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

}  // namespace updater
