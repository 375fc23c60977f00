#include "mcp/install.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "common/error_json.h"
#include "db/schema.h"
#include "mcp/clients.h"
#include "mcp/codex_toml.h"
#include "mcp/config_file.h"
#include "mcp/entries.h"
#include "mcp/install_errors.h"
#include "mcp/invocation.h"
#include "mcp/self_test.h"
#include "mcp/service.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using common::Json;

namespace mcp {
namespace {

std::recursive_mutex& control_mutex() {
  static auto* m = new std::recursive_mutex();
  return *m;
}

// The line of a connect answer that says a file holding the token was made owner-only.
std::string narrowed_note(const fs::path& path, unsigned old_mode) {
  return "为保护其中的访问令牌，已将 " + path.string() + " 的权限由 " + mode_text(old_mode) +
         " 改为 0600（仅您本人可读写）。";
}

std::string removed_text(const std::string& display_name) {
  return "已从 " + display_name + " 配置中移除 " + kServerKey + "（原文件已备份 .bak）";
}

std::vector<fs::path> workbuddy_install_targets() {
  const fs::path h = home_dir();
  std::vector<fs::path> out = {h / ".workbuddy" / ".mcp.json", h / ".workbuddy" / "mcp.json"};
  if (path_exists(h / ".codebuddy")) out.push_back(h / ".codebuddy" / ".mcp.json");
  if (path_exists(workbuddy_support_dir())) out.push_back(workbuddy_support_dir() / "mcp.json");
  return out;
}

common::Status install_codex(const fs::path& path, const McpInvocation& inv) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return install_error(
        InstallErrorKind::kConfigDirFailed,
        {{"path", path.parent_path().string()}, {"detail", ec.message()}, {"step", "codex"}});
  auto old = read_config_text(path);
  if (!old)
    return config_read_refusal(old.failure(), InstallErrorKind::kConfigUnreadable,
                               "读取 config.toml 失败: ", "codex");
  auto text =
      codex_text_with_table(old->text, build_codex_toml_block(inv.command, inv.args, inv.cwd));
  if (!text) return text.failure();
  // A backup of the change about to be made, never of a refused one.
  if (!old->missing) backup_config_text(path, old->text);
  if (auto st = write_config_atomically(path, *text); !st)
    return config_write_refusal(path.string(), st.failure(), "codex");
  return common::ok_status();
}

common::Status uninstall_codex(const fs::path& path) {
  auto old = read_config_text(path);
  if (!old)
    return config_read_refusal(old.failure(), InstallErrorKind::kRemovalUnreadable,
                               "读取 config.toml 失败: ", "codex_removal");
  if (old->missing) return common::ok_status();
  auto text = codex_text_without_table(old->text);
  if (!text) return text.failure();
  backup_config_text(path, old->text);
  if (auto st = write_config_atomically(path, *text); !st)
    return config_write_refusal(path.string(), st.failure(), "codex_removal");
  return common::ok_status();
}

// A file that still holds the entry after a removal: its path, why in words, and why as a code
// ("entry_remains", the kind of the failed edit, or "edit_failed" for one without a kind).
struct KeptFile {
  std::string path;
  std::string why;
  std::string code;
};

// Removes the entry from each file that exists; answers each file that still holds it
// afterwards.
std::vector<KeptFile> remove_from_existing(const std::vector<fs::path>& paths,
                                           FileAccess backup_access = FileAccess::kAsBefore) {
  std::vector<KeptFile> kept;
  for (const auto& p : paths) {
    if (!path_exists(p)) continue;
    auto st = remove_json_mcp_entry(p, backup_access);
    if (st && !json_mcp_entry_may_remain(p)) continue;
    if (st)
      kept.push_back({p.string(), "移除后条目仍在", "entry_remains"});
    else
      kept.push_back({p.string(), st.error(),
                      st.failure().kind.name.empty() ? "edit_failed" : st.failure().kind.name});
  }
  return kept;
}

// The refusal of a removal that left the entry in some files: the client still reaches the
// mounted projects through them. Besides the text of each file ("files"), the paths ("paths")
// and their codes ("reasons") go one a line, in the same order.
common::Status removal_outcome(const std::string& client, const std::vector<KeptFile>& kept) {
  if (kept.empty()) return common::ok_status();
  std::string files, paths, reasons;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    files += (i ? "；" : "") + kept[i].path + "（" + kept[i].why + "）";
    paths += (i ? "\n" : "") + kept[i].path;
    reasons += (i ? "\n" : "") + kept[i].code;
  }
  return install_error(
      InstallErrorKind::kRemoveIncomplete,
      {{"client", client}, {"files", files}, {"paths", paths}, {"reasons", reasons}});
}

}  // namespace

ControlLock::ControlLock() { control_mutex().lock(); }
ControlLock::~ControlLock() { control_mutex().unlock(); }

namespace {

// A settings file's own failure, kept as it came under the kind the interface words; a failure
// of a kind of its own (a file that does not parse, ...) is named by it ("cause") with its fields.
common::Error write_failure(const common::Error& failure) {
  common::ErrorFields fields = {{"detail", failure.text}};
  if (!failure.kind.name.empty()) {
    fields.emplace_back("cause", failure.kind.name);
    // The cause's own detail (the system's words) is kept beside the text, as "cause_detail".
    for (const auto& [key, value] : failure.kind.fields)
      fields.emplace_back(key == "detail" ? "cause_detail" : key, value);
  }
  return install_error(InstallErrorKind::kConfigWriteFailed, std::move(fields));
}

// Connects one client; `notes` receives a line for each file holding the token whose
// permissions were narrowed.
common::Result<std::string> connect_client(state::AppState& state, const std::string& id,
                                           std::vector<std::string>& notes) {
  const McpInvocation inv = resolve_mcp_invocation(state);
  if (id == "kimi_work") {
    const Json entry = build_kimi_mcp_server_json_obj(inv.command, inv.args, inv.cwd);
    for (const auto& p : kimi_install_target_paths())
      if (auto st = merge_json_mcp_value(p, entry); !st) return write_failure(st.failure());
    return std::string(
        "✓ 已成功连接到 Kimi Work 桌面端与 Kimi "
        "Code（支持实时热加载，已关闭工具延迟隐藏）！现在直接在 "
        "Kimi Work 新开一个任务即可查阅您勾选的研究课题。");
  }
  if (id == "workbuddy") {
    const Json entry = build_mcp_server_json_obj(inv.command, inv.args);
    for (const auto& p : workbuddy_install_targets())
      if (auto st = merge_json_mcp_value(p, entry); !st) return write_failure(st.failure());
    return std::string(
        "✓ 已成功连接到 WorkBuddy！请重启或新开 WorkBuddy "
        "对话窗口，直接说出课题名称即可查阅您勾选的研究课题。");
  }
  if (id == "gemini_cli") {
    ControlLock lock;
    auto ensured = ensure_mcp_http_user_service(state);
    if (!ensured) return ensured.failure();
    const PersistedMcpHttpConfig* config = &ensured->config;
    auto wider = merge_private_json_mcp_value(
        gemini_mcp_config_path(), build_gemini_http_mcp_json_obj(config->port, config->token));
    if (!wider) return write_failure(wider.failure());
    if (auto st = merge_json_mcp_value(gemini_cli_settings_path(),
                                       build_mcp_server_json_obj(inv.command, inv.args));
        !st)
      return write_failure(st.failure());
    if (*wider) notes.push_back(narrowed_note(gemini_mcp_config_path(), **wider));
    if (ensured->runs == McpServerRuns::kInApp) {
      // What runs instead, what the user loses with it, and how to get the resident one.
      return "✓ 已连接到 Gemini 桌面版 / Antigravity / Gemini CLI，但本机没有可用的用户级后台服务"
             "（systemd --user），只读服务暂在 Vantrel 应用内运行（127.0.0.1:" +
             std::to_string(config->port) +
             "）：关闭 Vantrel 后它随之停止，Gemini 届时无法调阅研究课题。要让它常驻，请在带用户会话的"
             "桌面登录中（systemd --user 可用时）再点一次「一键连接」。请完全退出并重开一次 Gemini。";
    }
    return "✓ 已成功启动Tamsard本机常驻只读守护（127.0.0.1:" + std::to_string(config->port) +
           "）并连接到 Gemini 桌面版 / Antigravity / Gemini CLI！请完全退出并重开一次 Gemini "
           "即可直接调阅研究课题。";
  }
  auto target = resolve_client_path(id);
  if (!target) return install_error(InstallErrorKind::kCopyOnly);
  if (target->format == "toml") {
    if (auto st = install_codex(target->path, inv); !st) return write_failure(st.failure());
  } else if (auto st = merge_json_mcp_value(target->path,
                                            build_mcp_server_json_obj(inv.command, inv.args));
             !st) {
    return write_failure(st.failure());
  }
  return "✓ 已成功连接到 " + target->display_name + "！请退出并重新打开一次 " +
         target->display_name + "，即可直接在对话里查阅您勾选的研究课题。";
}

}  // namespace

namespace {

// The name a reply gives the client, as its removal names it.
std::string client_name(const std::string& id) {
  if (id == "gemini_cli") return "Gemini / Antigravity";
  if (id == "kimi_work") return "Kimi Work / Kimi Code";
  if (id == "workbuddy") return "WorkBuddy";
  if (auto target = resolve_client_path(id)) return target->display_name;
  return id;
}

// Whether the server the written entries start answers, as the client will start it, and offers
// a project: nothing when the connection is whole, else what is missing. `unreachable` says the
// server did not answer at all.
struct Reach {
  std::optional<common::Error> missing;
  bool unreachable = false;
};
Reach reach_of(state::AppState& state, const std::string& name) {
  const McpSelfCheckResult check = test_mcp_server(state, std::chrono::seconds(20));
  if (!check.ok)
    return {install_error(InstallErrorKind::kServerUnreachable,
                          {{"client", name}, {"detail", check.error.value_or("未知原因")}}),
            true};
  if (check.authorized_cases.empty())
    return {install_error(InstallErrorKind::kNoOpenProject, {{"client", name}}), false};
  return {};
}

}  // namespace

common::Result<std::string> install_mcp_config(state::AppState& state,
                                               const InstallMcpConfigArgs& args) {
  std::vector<std::string> notes;
  auto answer = connect_client(state, args.client_id, notes);
  if (!answer) return answer;
  // Written is not connected: the reply is a success only when the server answers with a project.
  Reach reach = reach_of(state, client_name(args.client_id));
  if (reach.missing) {
    for (const auto& n : notes) reach.missing->text += "\n" + n;
    return std::move(*reach.missing);
  }
  for (const auto& n : notes) *answer += "\n" + n;
  return answer;
}

common::Result<std::string> uninstall_mcp_config(state::AppState& state,
                                                 const UninstallMcpConfigArgs& args) {
  if (args.client_id == "gemini_cli") {
    const auto kept = remove_from_existing(gemini_candidate_paths(), FileAccess::kOwnerOnly);
    ControlLock lock;
    stop_mcp_http_user_service(true);
    if (auto st = removal_outcome("Gemini / Antigravity", kept); !st) return st.failure();
    return std::string("已从 Gemini / Antigravity 配置中移除 ") + kServerKey +
           " 并清理后台守护（原文件已备份 .bak）";
  }
  if (args.client_id == "kimi_work") {
    if (auto st =
            removal_outcome("Kimi Work / Kimi Code", remove_from_existing(kimi_candidate_paths()));
        !st)
      return st.failure();
    return std::string("已从 Kimi Work / Kimi Code 配置中移除 ") + kServerKey +
           "（原文件已备份 .bak）";
  }
  if (args.client_id == "workbuddy") {
    if (auto st = removal_outcome("WorkBuddy", remove_from_existing(workbuddy_candidate_paths()));
        !st)
      return st.failure();
    return removed_text("WorkBuddy");
  }
  auto target = resolve_client_path(args.client_id);
  if (!target) return install_error(InstallErrorKind::kNoAutoRemove);
  if (target->format == "toml") {
    if (auto st = uninstall_codex(target->path); !st) return write_failure(st.failure());
  } else if (auto st = remove_json_mcp_entry(target->path); !st) {
    return write_failure(st.failure());
  }
  return removed_text(target->display_name);
}

common::OJson install_all_detected_mcp_configs(state::AppState& state) {
  std::vector<std::string> installed, failed, notes;
  common::OJson problems = common::OJson::array();
  const auto fail = [&](const std::string& name, const common::Error& e) {
    failed.push_back(name + ": " + e.text);
    common::OJson p{{"client", name}, {"error", e.text}, {"kind", nullptr}, {"fields", nullptr}};
    if (!e.kind.name.empty()) {
      p["kind"] = e.kind.name;
      p["fields"] = common::error_fields_json(e.kind.fields);
    }
    problems.push_back(std::move(p));
  };
  for (const auto& c : get_mcp_client_configs(state).clients) {
    if (!c.can_auto_install || !c.detected) continue;
    auto r = connect_client(state, c.id, notes);
    if (r)
      installed.push_back(c.name);
    else
      fail(c.name, r.failure());
  }
  // The written entries all start the same server: one check says whether they are connected.
  common::OJson reach_note = nullptr;
  if (!installed.empty()) {
    std::string names;
    for (const auto& name : installed) names += (names.empty() ? "" : ", ") + name;
    const Reach reach = reach_of(state, names);
    if (reach.unreachable) {
      for (const auto& name : installed) fail(name, *reach.missing);
      installed.clear();
    } else if (reach.missing) {
      notes.insert(notes.begin(), reach.missing->text);
      reach_note = {{"kind", reach.missing->kind.name},
                    {"fields", common::error_fields_json(reach.missing->kind.fields)}};
    }
  }
  common::OJson j;
  j["count"] = installed.size();
  j["failed"] = failed;
  j["installed"] = installed;
  j["notes"] = notes;
  j["problems"] = problems;
  j["reach"] = reach_note;
  return j;
}

namespace {

// The start-up repair rewrites entries that exist; whether their server answers is the
// connect's and the self-test's to say.
common::Status install_quietly(state::AppState& state, const std::string& id) {
  std::vector<std::string> notes;
  auto r = connect_client(state, id, notes);
  if (!r) return r.failure();
  return common::ok_status();
}

}  // namespace

void heal_installed_mcp_configs_on_startup(state::AppState& state) {
  (void)db::ensure_schema(state.get_db_path(), state.vault_root());
  if (is_json_mcp_installed(gemini_mcp_config_path()) || path_exists(mcp_user_unit_path()))
    (void)install_quietly(state, "gemini_cli");
  for (const auto& p : kimi_candidate_paths()) {
    if (!is_json_mcp_installed(p)) continue;
    if (!is_kimi_installed()) (void)install_quietly(state, "kimi_work");
    break;
  }
}

void sync_gemini_http_entry_if_installed(std::uint16_t port, const std::string& token) {
  const fs::path path = gemini_mcp_config_path();
  if (is_json_mcp_installed(path))
    (void)merge_private_json_mcp_value(path, build_gemini_http_mcp_json_obj(port, token));
}

}  // namespace mcp
