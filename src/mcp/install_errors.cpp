/*
 * Turns install and server error kinds, with their named fields, into the errors the user reads.
 * install_error is the centre: it words a kind from its fields, with helpers for texts that depend
 * on a check, a line problem or a step, and keeps the fields on the error beside the text. The two
 * refusal functions adapt failures of file operations: one that already has a kind keeps it and
 * gains leading words, one without is wrapped in a kind from here.
 */
#include "mcp/install_errors.h"

#include <string>

#include "mcp/invocation.h"

namespace mcp {
namespace {

// What the check of a generated TOML text found, by its "check".
std::string generated_check_text(const common::ErrorFields& fields) {
  const std::string check = common::error_field(fields, "check");
  if (check == "table_missing") return "缺少本服务的表";
  if (check == "table_left") return "本服务的表仍在";
  if (check == "others_changed") return "其他配置项会被改动";
  // A check with none of these names is described by the detail field alone.
  return common::error_field(fields, "detail");
}

// What a line of the user's config.toml does that stops the edit, by its "problem".
std::string line_problem_text(const common::ErrorFields& fields) {
  const std::string problem = common::error_field(fields, "problem");
  if (problem == "inline_servers")
    return "把 mcp_servers 写成了单行内联表（mcp_servers = { … }），无法只改动其中本服务的条目；"
           "请先把它改写为 [mcp_servers.名称] 表的写法后重试";
  if (problem == "kept_unparsable")
    return "的写法在去掉本服务的条目后无法保持原样，已中止写入；请用文本编辑器检查该行后重试";
  if (problem == "unknown_form")
    return "的本服务条目是本程序认不出的写法，已中止写入；请用文本编辑器删除该条目后重试";
  // Also the answer for a problem value not listed above, so a new one needs its own branch to be
  // worded precisely.
  return "的配置项在改写后会变化，已中止写入以免改动您的设置；请用文本编辑器检查该行后重试";
}

// The words before the system's text of a file's failure, by its kind and its step.
std::string file_words(InstallErrorKind kind, const common::ErrorFields& fields) {
  // The step tells which operation failed; a value not tested here, or none, gets the general
  // words.
  const std::string step = common::error_field(fields, "step");
  // Reading and directory failures are worded alike for connecting and removing; only the write
  // words below tell the two codex steps apart.
  const bool codex = step == "codex" || step == "codex_removal";
  switch (kind) {
    case InstallErrorKind::kConfigUnreadable:
      return codex ? "读取 config.toml 失败: " : "读取原配置失败: ";
    case InstallErrorKind::kRemovalUnreadable:
      return codex ? "读取 config.toml 失败: " : "读取配置失败: ";
    case InstallErrorKind::kConfigDirFailed:
      return codex ? "创建 .codex 目录失败: " : "创建配置目录失败: ";
    // Write failures land here. With step codex_removal the answer is "写入 config.toml 失败: ", with
    // codex it names ~/.codex/config.toml, and without a step it speaks of a configuration file in
    // general.
    default:
      if (step == "codex") return "写入 ~/.codex/config.toml 失败: ";
      if (step == "codex_removal") return "写入 config.toml 失败: ";
      if (step == "json_removal") return "写入配置失败: ";
      return "写入配置文件失败: ";
  }
}

}  // namespace

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// that lacks a name. Error handling here and in the install code reads an empty kind name as an
// error without a kind, so a new kind needs its own case.
std::string_view error_kind_name(InstallErrorKind kind) {
  switch (kind) {
    case InstallErrorKind::kCopyOnly:
      return "mcp.copy_only";
    case InstallErrorKind::kNoAutoRemove:
      return "mcp.no_auto_remove";
    case InstallErrorKind::kConfigWriteFailed:
      return "mcp.config_write_failed";
    case InstallErrorKind::kServerUnreachable:
      return "mcp.server_unreachable";
    case InstallErrorKind::kNoOpenProject:
      return "mcp.no_open_project";
    case InstallErrorKind::kRemoveIncomplete:
      return "mcp.remove_incomplete";
    case InstallErrorKind::kPortPrivileged:
      return "mcp.port_privileged";
    case InstallErrorKind::kConfigSyntax:
      return "mcp.config_syntax";
    case InstallErrorKind::kConfigNotFaithful:
      return "mcp.config_not_faithful";
    case InstallErrorKind::kConfigUnreadable:
      return "mcp.config_unreadable";
    case InstallErrorKind::kServerExited:
      return "mcp.server_exited";
    case InstallErrorKind::kPortInUse:
      return "mcp.port_in_use";
    case InstallErrorKind::kServerStartTimeout:
      return "mcp.server_start_timeout";
    case InstallErrorKind::kGeneratedConfigInvalid:
      return "mcp.generated_config_invalid";
    case InstallErrorKind::kRemovalSyntax:
      return "mcp.removal_syntax";
    case InstallErrorKind::kRemovalUnreadable:
      return "mcp.removal_unreadable";
    case InstallErrorKind::kConfigLineRefused:
      return "mcp.config_line_refused";
    case InstallErrorKind::kConfigRootNotObject:
      return "mcp.config_root_not_object";
    case InstallErrorKind::kServersNotObject:
      return "mcp.servers_not_object";
    case InstallErrorKind::kConfigDirFailed:
      return "mcp.config_dir_failed";
    case InstallErrorKind::kConfigFileWriteFailed:
      return "mcp.config_file_write_failed";
  }
  // Reached only by a value outside the enumerators listed above.
  return "";
}

// Fields are looked up by name, and which ones matter depends on the kind, so a caller must use
// the names its case reads. The text is finished before the fields are moved into the error.
common::Error install_error(InstallErrorKind kind, common::ErrorFields fields) {
  // Read up front because three of the kinds below name the client, each of them twice.
  const std::string client = common::error_field(fields, "client");
  std::string text;
  switch (kind) {
    case InstallErrorKind::kCopyOnly:
      text = "该客户端请直接复制上方 JSON 配置粘贴到其 MCP 设置中";
      break;
    case InstallErrorKind::kNoAutoRemove:
      text = "该客户端不支持自动卸载，请在其设置中手动移除";
      break;
    case InstallErrorKind::kConfigWriteFailed:
      // The detail is the entire text: write_failure passes a failure that was worded where it
      // arose, and more words here would double its opening.
      text = common::error_field(fields, "detail");
      break;
    case InstallErrorKind::kServerUnreachable:
      text = "已写入 " + client + " 的配置，但它要启动的课题服务（MCP）没有正常应答，" + client +
             " 暂时无法查阅课题。\n" + common::error_field(fields, "detail");
      break;
    case InstallErrorKind::kNoOpenProject:
      text = "已写入 " + client + " 的配置，但目前没有课题向外部 AI 开放，" + client +
             " 还查不到任何课题：请先在本页勾选要开放的课题。";
      break;
    case InstallErrorKind::kRemoveIncomplete:
      // The files field arrives already joined, each path with its reason in brackets; the paths
      // and reasons fields are not put in the text but stay on the error.
      text = "未能从 " + client + " 的以下配置文件中移除 " + kServerKey + "，" + client +
             " 仍可读取已挂载的课题：" + common::error_field(fields, "files");
      break;
    case InstallErrorKind::kPortPrivileged:
      text = "端口请使用 1024–65535 范围内的非特权端口（推荐 8766）";
      break;
    case InstallErrorKind::kConfigSyntax: {
      const std::string format = common::error_field(fields, "format");
      const std::string line = common::error_field(fields, "line");
      text = "原 " + format + " 配置文件语法有误，已中止写入以免覆盖: ";
      if (!line.empty())
        text += "第 " + line + " 行第 " + common::error_field(fields, "column") +
                " 个字符附近的写法不合 " + format + " 规范，请用文本编辑器改正" +
                (format == "TOML" ? " config.toml " : "该文件") + "后重试。\n详情：";
      text += common::error_field(fields, "parser");
      break;
    }
    case InstallErrorKind::kConfigNotFaithful:
      text = "原 JSON 配置无法原样保留，已中止写入以免改动其内容: " +
             common::error_field(fields, "why");
      break;
    case InstallErrorKind::kConfigUnreadable:
      // The two read kinds take the system's words from the error field, as config_read_refusal
      // stores them, while the directory and write kinds take them from detail.
      text = file_words(kind, fields) + common::error_field(fields, "error");
      break;
    case InstallErrorKind::kServerExited:
      text = "MCP HTTP 服务启动后退出 (code=" + common::error_field(fields, "code") + ")：" +
             common::error_field(fields, "detail");
      break;
    case InstallErrorKind::kPortInUse:
      text = "端口 " + common::error_field(fields, "port") +
             " 已被其他程序占用，MCP HTTP 服务未能启动。请换一个端口，或关闭占用它的程序";
      break;
    case InstallErrorKind::kServerStartTimeout:
      text = "MCP HTTP 服务在 127.0.0.1:" + common::error_field(fields, "port") +
             " 启动超时，请检查端口是否被占用";
      break;
    case InstallErrorKind::kGeneratedConfigInvalid:
      // The opening is fixed, and the helper supplies what the check found.
      text = "生成的 TOML 配置未通过校验，已中止写入: " + generated_check_text(fields);
      break;
    case InstallErrorKind::kRemovalSyntax:
      text = "原 JSON 配置解析失败: " + common::error_field(fields, "parser");
      break;
    case InstallErrorKind::kRemovalUnreadable:
      text = file_words(kind, fields) + common::error_field(fields, "error");
      break;
    case InstallErrorKind::kConfigLineRefused:
      // The first half of the sentence; line_problem_text supplies the rest, with no space between
      // them.
      text = "config.toml 第 " + common::error_field(fields, "line") + " 行" +
             line_problem_text(fields);
      break;
    case InstallErrorKind::kConfigRootNotObject:
      text = "原配置文件根节点不是 JSON 对象，已中止写入";
      break;
    case InstallErrorKind::kServersNotObject:
      text = "原配置中 mcpServers 字段不是对象，已中止写入";
      break;
    case InstallErrorKind::kConfigDirFailed:
      text = file_words(kind, fields) + common::error_field(fields, "detail");
      break;
    case InstallErrorKind::kConfigFileWriteFailed:
      text = file_words(kind, fields) + common::error_field(fields, "detail");
      break;
  }
  // The fields are moved only here, after the last lookup in them.
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Error config_read_refusal(const common::Error& failure, InstallErrorKind unkinded,
                                  std::string_view words, std::string_view step) {
  // Keeps the more precise kind, such as a syntax error, instead of hiding it under a general read
  // failure; the step is not used then.
  if (!failure.kind.name.empty()) return common::with_words(words, failure);
  common::ErrorFields fields = {{"error", failure.text}};
  if (!step.empty()) fields.emplace_back("step", std::string(step));
  return install_error(unkinded, std::move(fields));
}

// Unlike the read refusal it takes no words: both branches get their opening from file_words, so
// it depends on the step alone. With step codex and the text "No space left on device", the result
// is "写入 ~/.codex/config.toml 失败: No space left on device".
common::Error config_write_refusal(const std::string& path, const common::Error& failure,
                                   std::string_view step) {
  // Built before the kind is tested, because file_words reads the step from these fields even when
  // the failure keeps its own kind.
  common::ErrorFields fields = {{"path", path}, {"detail", failure.text}};
  if (!step.empty()) fields.emplace_back("step", std::string(step));
  if (!failure.kind.name.empty())
    return common::with_words(file_words(InstallErrorKind::kConfigFileWriteFailed, fields),
                              failure);
  return install_error(InstallErrorKind::kConfigFileWriteFailed, std::move(fields));
}

}  // namespace mcp
