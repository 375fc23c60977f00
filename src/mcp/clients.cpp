/*
 * Maps each client to its configuration files, looks for its traces on the computer and assembles
 * the profiles with ready-to-paste settings. The path functions compute each location afresh from
 * the home folder, and the detection and installed checks are built on them.
 * get_mcp_client_configs resolves the server invocation and the HTTP settings once, renders them
 * into one snippet per configuration shape, fills a profile per client and derives the connected
 * flag last. resolve_client_path picks from the same path functions, so it returns the file that
 * the client's profile displays.
 */
#include "mcp/clients.h"

#include <system_error>

#include "common/utf8.h"
#include "mcp/config_file.h"
#include "mcp/entries.h"
#include "mcp/http_config.h"
#include "platform/app_detect.h"
#include "platform/user_config.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using common::Json;
using common::OJson;

namespace mcp {
namespace {

fs::path home() { return home_dir(); }
fs::path config_home() { return platform::config_home(home()); }

// The path's bytes as UTF-8 text, invalid sequences replaced.
std::string path_text(const fs::path& p) { return common::utf8::lossy(p.string()); }

// Indents by two spaces. The replace handler swaps invalid UTF-8 for the replacement character,
// where the default handler would throw; should dump still throw, the snippet is empty and the
// rest of the dialog's data is unaffected.
std::string snippet(const Json& v) {
  try {
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

// Each inner brace list is a pair that starts with a string, so the JSON library builds nested
// objects from them and not arrays.
Json under_server_key(Json entry) {
  return Json{{"mcpServers", Json{{kServerKey, std::move(entry)}}}};
}

bool present(const fs::path& p) { return path_exists(p); }

// The Gemini HTTP entry points at the current port and token and has no command.
bool gemini_http_entry_current(std::uint16_t port, const std::string& token) {
  auto doc = read_json_file(gemini_mcp_config_path());
  // A missing level, or one of the wrong type, means not connected; no lookup below is made before
  // its parent is known to be an object.
  if (!doc || !doc->is_object()) return false;
  auto servers = doc->find("mcpServers");
  if (servers == doc->end() || !servers->is_object()) return false;
  auto entry = servers->find(kServerKey);
  if (entry == servers->end() || !entry->is_object()) return false;
  // A command marks a stdio entry, which does not count as the HTTP connection even if a url
  // stands beside it.
  if (entry->contains("command")) return false;
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return false;
  const std::string u = url->get<std::string>();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  // Compares the beginning alone, so a query may follow. The path in the prefix also ends the port
  // number: with port 808 the prefix ends in :808/mcp, which a URL with :8080/mcp does not match.
  // A URL shorter than the prefix compares unequal.
  if (u.compare(0, prefix.size(), prefix) != 0) return false;
  std::string t(common::utf8::trim(token));
  // The token may stand anywhere in the URL. When it is blank after trimming, there is nothing to
  // look for and the address alone decides.
  return t.empty() || u.find(t) != std::string::npos;
}

// Finds the server's table by scanning lines, without parsing the TOML. A trimmed line has to
// equal the whole header, so a subtable header such as the same name followed by .env does not
// count by itself.
bool codex_table_present(const fs::path& path) {
  auto text = read_config_text(path);
  if (!text || text->missing) return false;
  const std::string header = std::string("[mcp_servers.") + kServerKey + "]";
  std::size_t start = 0;
  const std::string& s = text->text;
  // The bound includes s.size() because a text ending in a newline leaves start there; substr then
  // yields an empty last line, find returns npos and the loop ends.
  while (start <= s.size()) {
    auto nl = s.find('\n', start);
    std::size_t end = nl == std::string::npos ? s.size() : nl;
    if (common::utf8::trim(std::string_view(s).substr(start, end - start)) == header) return true;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return false;
}

// Keeps a path with spaces together as one argument of the displayed command line; the characters
// inside are passed on unchanged.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

fs::path claude_desktop_config_path() {
  return config_home() / "Claude" / "claude_desktop_config.json";
}
fs::path claude_code_config_path() { return home() / ".claude.json"; }
fs::path cursor_config_path() { return home() / ".cursor" / "mcp.json"; }
fs::path codex_config_path() { return home() / ".codex" / "config.toml"; }
fs::path windsurf_config_path() { return home() / ".codeium" / "windsurf" / "mcp_config.json"; }
fs::path gemini_mcp_config_path() { return home() / ".gemini" / "config" / "mcp_config.json"; }
fs::path gemini_cli_settings_path() { return home() / ".gemini" / "settings.json"; }
// Both files take part in detection and in the search for leftover entries, while the first is the
// one shown to the user.
std::vector<fs::path> gemini_candidate_paths() {
  return {gemini_mcp_config_path(), gemini_cli_settings_path()};
}
fs::path kimi_desktop_root_dir() { return config_home() / "kimi-desktop"; }
fs::path kimi_desktop_daimon_mcp_path() {
  return kimi_desktop_root_dir() / "daimon-share" / "daimon" / "runtime" / "kimi-code" / "home" /
         "mcp.json";
}
fs::path kimi_standalone_daimon_mcp_path() {
  return home() / ".kimi" / "daimon" / "runtime" / "kimi-code" / "home" / "mcp.json";
}
fs::path kimi_code_config_path() { return home() / ".kimi-code" / "mcp.json"; }
fs::path kimi_legacy_config_path() { return home() / ".kimi" / "mcp.json"; }
// Every place a Kimi entry may be found, whether or not the matching variant is present. It is
// wider than kimi_install_target_paths, so an entry left behind by a variant that is no longer a
// target is still noticed.
std::vector<fs::path> kimi_candidate_paths() {
  return {kimi_desktop_daimon_mcp_path(), kimi_code_config_path(), kimi_legacy_config_path(),
          kimi_standalone_daimon_mcp_path()};
}

namespace {
// The folder counts as well as the application, so a desktop version that the application search
// does not find is recognised by its data.
bool kimi_desktop_present() {
  return detect_desktop_app({"Kimi.app"}) || present(kimi_desktop_root_dir());
}
}  // namespace

// Picks the one path to display and resolve, in the order desktop, Kimi Code, legacy. The legacy
// path is also the answer when none of the three is present, so the result may name a file that
// does not exist.
fs::path kimi_primary_config_path() {
  if (kimi_desktop_present()) return kimi_desktop_daimon_mcp_path();
  if (present(home() / ".kimi-code")) return kimi_code_config_path();
  return kimi_legacy_config_path();
}

// Collects the files that have to hold the entry, one for each variant present. The tests look at
// folders and not at the files, so a target may still have to be created. With just ~/.kimi and
// ~/.kimi/daimon on disk, the result is the legacy file and the standalone one.
std::vector<fs::path> kimi_install_target_paths() {
  std::vector<fs::path> out;
  if (kimi_desktop_present()) out.push_back(kimi_desktop_daimon_mcp_path());
  if (present(home() / ".kimi-code")) out.push_back(kimi_code_config_path());
  if (present(home() / ".kimi")) out.push_back(kimi_legacy_config_path());
  if (present(home() / ".kimi" / "daimon")) out.push_back(kimi_standalone_daimon_mcp_path());
  // With no trace of Kimi, two default targets are returned, so the list is never empty.
  if (out.empty()) out = {kimi_desktop_daimon_mcp_path(), kimi_code_config_path()};
  return out;
}

fs::path workbuddy_support_dir() { return config_home() / "WorkBuddy"; }

// The order is a ranking: workbuddy_primary_config_path takes the first of these that exists.
std::vector<fs::path> workbuddy_candidate_paths() {
  return {home() / ".workbuddy" / ".mcp.json", home() / ".workbuddy" / "mcp.json",
          home() / ".codebuddy" / ".mcp.json", workbuddy_support_dir() / "mcp.json"};
}

fs::path workbuddy_primary_config_path() {
  for (const auto& p : workbuddy_candidate_paths())
    if (present(p)) return p;
  // No file exists yet, so the folders decide: ~/.codebuddy is chosen when it stands alone, and
  // ~/.workbuddy when it is there, when both are or when neither is.
  if (present(home() / ".codebuddy") && !present(home() / ".workbuddy"))
    return home() / ".codebuddy" / ".mcp.json";
  return home() / ".workbuddy" / ".mcp.json";
}

bool detect_desktop_app(const std::vector<std::string>& bundle_names) {
  std::vector<std::string> names;
  for (const auto& b : bundle_names) {
    std::string n = b;
    // Turns Cursor.app into Cursor. The length must exceed four, so a bare .app is left as it is
    // and does not become an empty name.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".app") == 0) n.resize(n.size() - 4);
    names.push_back(n);
  }
  return platform::any_app_installed(names, home());
}

// A client that has run but has no configuration yet is found by the parent: ~/.cursor is enough
// for ~/.cursor/mcp.json. Don't use this for a file directly in the home folder, whose parent
// exists for every user with a home.
bool detect_client_dir(const fs::path& path) {
  if (present(path)) return true;
  return path.has_parent_path() && present(path.parent_path());
}

// All or nothing: the first target that lacks a complete entry makes the answer false. If
// ~/.kimi-code and ~/.kimi both exist and one of their files has no entry, Kimi counts as not
// installed, though the other file may still work.
bool is_kimi_installed() {
  auto targets = kimi_install_target_paths();
  if (targets.empty()) return false;
  for (const auto& p : targets) {
    auto doc = read_json_file(p);
    if (!doc || !doc->is_object()) return false;
    auto servers = doc->find("mcpServers");
    if (servers == doc->end() || !servers->is_object()) return false;
    auto entry = servers->find(kServerKey);
    if (entry == servers->end() || !entry->is_object()) return false;
    auto deferred = entry->find("deferred");
    // The flag has to be present as a boolean false; an entry without it fails just like one set
    // to true.
    if (deferred == entry->end() || !deferred->is_boolean() || deferred->get<bool>()) return false;
    auto command = entry->find("command");
    // Any non-empty command will do; it is not compared with the current invocation.
    if (command == entry->end() || !command->is_string() || command->get<std::string>().empty())
      return false;
  }
  return true;
}

// The ids must match those of the profiles built below. deepseek_harness and generic_mcp have no
// file of their own and yield nullopt like an unknown id, which agrees with their can_auto_install
// being false.
std::optional<ClientPath> resolve_client_path(const std::string& id) {
  if (id == "claude_desktop")
    return ClientPath{claude_desktop_config_path(), "json", "Claude Desktop"};
  if (id == "claude_code") return ClientPath{claude_code_config_path(), "json", "Claude Code"};
  if (id == "cursor") return ClientPath{cursor_config_path(), "json", "Cursor"};
  if (id == "codex") return ClientPath{codex_config_path(), "toml", "Codex / ChatGPT"};
  if (id == "gemini_cli")
    return ClientPath{gemini_mcp_config_path(), "json", "Gemini / Antigravity"};
  if (id == "windsurf") return ClientPath{windsurf_config_path(), "json", "Windsurf"};
  if (id == "kimi_work") return ClientPath{kimi_primary_config_path(), "json", "Kimi Work"};
  if (id == "workbuddy") return ClientPath{workbuddy_primary_config_path(), "json", "WorkBuddy"};
  return std::nullopt;
}

McpBundleInfo get_mcp_client_configs(const state::AppState& state) {
  // Resolved once, so the snippets, the command lines and the returned bundle all describe the
  // same command, arguments and database.
  const McpInvocation inv = resolve_mcp_invocation(state);

  // The plain shape, shared by the WorkBuddy, Claude Desktop, Claude Code, Cursor and Windsurf
  // profiles.
  const std::string standard =
      snippet(under_server_key(build_mcp_server_json_obj(inv.command, inv.args)));
  // Used by the typed and generic snippets only; the other builders are not handed this object.
  Json env = Json::object();
  for (const auto& e : kServerEnv) env[e.name] = e.value;
  const std::string typed = snippet(under_server_key(Json{{"type", "stdio"},
                                                          {"command", inv.command},
                                                          {"args", inv.args},
                                                          {"cwd", inv.cwd},
                                                          {"env", env}}));
  const std::string generic = snippet(under_server_key(
      Json{{"command", inv.command}, {"args", inv.args}, {"disabled", false}, {"env", env}}));
  const std::string codex = build_codex_toml_block(inv.command, inv.args, inv.cwd);

  // Only the first argument, taken to be the script, enters the command line; the database path is
  // added behind --db. For command /a/run, script /b/s and database /c/d the result is "/a/run"
  // "/b/s" --db "/c/d". An empty list leaves a pair of empty quotes in the script's place.
  const std::string script = inv.args.empty() ? std::string() : inv.args.front();
  const std::string launch =
      quoted(inv.command) + " " + quoted(script) + " --db " + quoted(inv.db_path);
  // The double dash ends the options of the client's own tool, so --db goes to the server and is
  // not read as an option of claude or codex.
  const std::string claude_cmd = std::string("claude mcp add ") + kServerKey + " -- " + launch;
  const std::string codex_cmd = std::string("codex mcp add ") + kServerKey + " -- " + launch;

  // The one loaded port and token serve the Gemini snippet, the port in its first step and the
  // installed check, so these cannot disagree within a call.
  const PersistedMcpHttpConfig http = load_or_init_mcp_http_config(state);
  const std::string kimi =
      snippet(under_server_key(build_kimi_mcp_server_json_obj(inv.command, inv.args, inv.cwd)));
  const std::string gemini =
      snippet(under_server_key(build_gemini_http_mcp_json_obj(http.port, http.token)));
  const std::string gemini_step1 =
      "点击「一键连接」将自动启动Tamsard本机常驻只读学术守护（127.0.0.1:" +
      std::to_string(http.port) +
      "，以用户级后台服务运行，关闭 Vantrel 后依然可用，且与其它端口服务互不冲突；本机没有用户级后台服务"
      "时改在应用内运行，随 Vantrel 关闭而停止）并同步写入 "
      "~/.gemini/config/mcp_config.json 与 settings.json。";

  auto p = [](const fs::path& path) { return std::optional<std::string>(path_text(path)); };
  // One hit in any of the candidates is enough; the parent folder of a candidate counts too,
  // through detect_client_dir.
  auto any_dir = [](const std::vector<fs::path>& paths) {
    for (const auto& x : paths)
      if (detect_client_dir(x)) return true;
    return false;
  };
  // One file with the entry is enough here, unlike is_kimi_installed, which asks it of every
  // target.
  auto any_installed = [](const std::vector<fs::path>& paths) {
    for (const auto& x : paths)
      if (is_json_mcp_installed(x)) return true;
    return false;
  };
  const fs::path h = home();

  // The profiles are returned in the order they are added. In each block, detected and installed
  // start as false and must be set before push_back moves the profile away; connected stays false
  // until the loop at the end.
  std::vector<McpClientProfile> clients;
  {
    McpClientProfile c{
        .id = "workbuddy",
        .name = "WorkBuddy",
        .subtitle = "腾讯 WorkBuddy 桌面智能体工作台",
        .format = "json",
        .config_path = p(workbuddy_primary_config_path()),
        .config_snippet = standard,
        .steps = {"点击「一键连接」自动写入 WorkBuddy 全局 MCP 配置（~/.workbuddy/.mcp.json）。",
                  "重启或新开 WorkBuddy 会话后，直接说出研究课题名称即可查阅对应文献库。"},
        .can_auto_install = true,
        .detected = false,
        .installed = false,
        .cli_install_cmd = std::nullopt};
    // Several signs are tried because the program goes by more than one name; its configuration
    // folders count even when no application is found.
    c.detected = detect_desktop_app({"WorkBuddy.app", "CodeBuddy.app", "腾讯WorkBuddy.app"}) ||
                 present(h / ".workbuddy") || present(h / ".codebuddy") ||
                 any_dir(workbuddy_candidate_paths());
    // The entry may sit in any candidate, not just in the primary file that config_path shows.
    c.installed = any_installed(workbuddy_candidate_paths());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{
        .id = "claude_desktop",
        .name = "Claude Desktop",
        .subtitle = "Anthropic 桌面端原生 stdio MCP",
        .format = "json",
        .config_path = p(claude_desktop_config_path()),
        .config_snippet = standard,
        .steps =
            {"点击「一键合并写入配置」或复制下方 JSON 合并到 claude_desktop_config.json 的 "
             "mcpServers 中。",
             "完全退出并重启 Claude Desktop，输入框下方出现工具图标即连接成功。",
             "提示：在对话框直接问「调用 vantrel 列出我当前授权的研究课题，提炼核心文献观点并导出 "
             "BibTeX」。"},
        .can_auto_install = true,
        .detected = false,
        .installed = false,
        .cli_install_cmd = std::nullopt};
    c.detected =
        detect_client_dir(claude_desktop_config_path()) || detect_desktop_app({"Claude.app"});
    // Here the displayed file is the only one checked, as for Claude Code, Cursor and Windsurf.
    c.installed = is_json_mcp_installed(claude_desktop_config_path());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{.id = "claude_code",
                       .name = "Claude Code",
                       .subtitle = "Anthropic Claude Code",
                       .format = "json",
                       .config_path = p(claude_code_config_path()),
                       .config_snippet = standard,
                       .steps = {"点击「一键连接」自动完成接入。",
                                 "重新打开对话窗口即可直接查阅已授权的研究课题与文献库。"},
                       .can_auto_install = true,
                       .detected = false,
                       .installed = false,
                       .cli_install_cmd = claude_cmd};
    // Tests the file itself and not detect_client_dir: its parent is the home folder, which would
    // make Claude Code appear detected for nearly everyone.
    c.detected = present(claude_code_config_path()) || present(h / ".claude");
    c.installed = is_json_mcp_installed(claude_code_config_path());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{.id = "cursor",
                       .name = "Cursor",
                       .subtitle = "Cursor AI 桌面版",
                       .format = "json",
                       .config_path = p(cursor_config_path()),
                       .config_snippet = standard,
                       .steps = {"点击「一键连接」自动写入配置。",
                                 "重新打开 Cursor 对话即可直接提问研究课题与文献内容。"},
                       .can_auto_install = true,
                       .detected = false,
                       .installed = false,
                       .cli_install_cmd = std::nullopt};
    c.detected = detect_client_dir(cursor_config_path()) || detect_desktop_app({"Cursor.app"});
    c.installed = is_json_mcp_installed(cursor_config_path());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{
        .id = "codex",
        .name = "Codex / ChatGPT",
        .subtitle = "ChatGPT 桌面版 & OpenAI Codex",
        .format = "toml",
        .config_path = p(codex_config_path()),
        .config_snippet = codex,
        .steps = {"点击「一键连接」自动写入只读免审批配置（~/.codex/config.toml）。",
                  "完全退出并重开 ChatGPT / Codex 即可无卡顿直接调阅已授权的研究课题与文献库。"},
        .can_auto_install = true,
        .detected = false,
        .installed = false,
        .cli_install_cmd = codex_cmd};
    c.detected =
        detect_client_dir(codex_config_path()) || detect_desktop_app({"ChatGPT.app", "Codex.app"});
    // This file is TOML, so the line scan stands in for the JSON check used by the other clients.
    c.installed = codex_table_present(codex_config_path());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{.id = "gemini_cli",
                       .name = "Gemini / Antigravity",
                       .subtitle = "Google Gemini 桌面版、Antigravity 与 Gemini CLI",
                       .format = "json",
                       .config_path = p(gemini_mcp_config_path()),
                       .config_snippet = gemini,
                       .steps = {gemini_step1,
                                 "完全退出并重开一次 Gemini 桌面版或 "
                                 "Antigravity，即可直接调阅全部已授权的研究课题与文献库。"},
                       .can_auto_install = true,
                       .detected = false,
                       .installed = false,
                       .cli_install_cmd = std::nullopt};
    c.detected = detect_desktop_app({"Gemini.app", "Antigravity.app"}) || present(h / ".gemini") ||
                 any_dir(gemini_candidate_paths());
    // Both files have to be in order: the first must point at the current port and token, the
    // second must hold an entry. After a port change installed therefore turns false, while
    // connected can remain true through the leftover entry.
    c.installed = gemini_http_entry_current(http.port, http.token) &&
                  is_json_mcp_installed(gemini_cli_settings_path());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{.id = "windsurf",
                       .name = "Windsurf",
                       .subtitle = "Windsurf 桌面端",
                       .format = "json",
                       .config_path = p(windsurf_config_path()),
                       .config_snippet = standard,
                       .steps = {"点击「一键连接」自动完成配置。",
                                 "刷新对话面板即可直接查阅已授权的研究课题与文献库。"},
                       .can_auto_install = true,
                       .detected = false,
                       .installed = false,
                       .cli_install_cmd = std::nullopt};
    c.detected = detect_client_dir(windsurf_config_path()) || detect_desktop_app({"Windsurf.app"});
    c.installed = is_json_mcp_installed(windsurf_config_path());
    clients.push_back(std::move(c));
  }
  {
    McpClientProfile c{
        .id = "kimi_work",
        .name = "Kimi 工作台",
        .subtitle = "Kimi Work 桌面端 & Kimi Code",
        .format = "json",
        .config_path = p(kimi_primary_config_path()),
        .config_snippet = kimi,
        .steps =
            {"点击「一键连接」同步写入 Kimi Work 桌面内核（kimi-desktop/daimon）与 Kimi Code "
             "配置，并自动关闭工具延迟隐藏。",
             "Kimi Work 支持实时热加载，写入后直接在 Kimi 新开一个任务即可查阅已授权的研究课题。"},
        .can_auto_install = true,
        .detected = false,
        .installed = false,
        .cli_install_cmd = std::nullopt};
    c.detected = detect_desktop_app({"Kimi.app"}) || present(kimi_desktop_root_dir()) ||
                 present(h / ".kimi-code") || present(h / ".kimi");
    if (!c.detected)
      for (const auto& x : kimi_candidate_paths())
        if (present(x)) c.detected = true;
    // Stricter than the others: every target present must be complete, so config_path may show a
    // file with a good entry while installed is false.
    c.installed = is_kimi_installed();
    clients.push_back(std::move(c));
  }
  // This client has no known file, so there is nothing to detect or write: the user pastes the
  // snippet, which spells out the stdio type, the working directory and the environment. connected
  // also ends up false, since it starts from installed.
  clients.push_back(McpClientProfile{
      .id = "deepseek_harness",
      .name = "DeepSeek Harness",
      .subtitle = "DeepSeek Agent Harness / CLI stdio MCP",
      .format = "json",
      .config_path = std::nullopt,
      .config_snippet = typed,
      .steps =
          {"在 DeepSeek Harness 的 MCP 配置文件中粘贴下方 mcpServers "
           "片段，或直接启用上方「HTTP/局域网 "
           "MCP "
           "服务」填入一条 URL。",
           "若使用图形表单添加，请依次复制底部「通用 stdio 拆分参数」中的 Command 与 Arguments。"},
      .can_auto_install = false,
      .detected = false,
      .installed = false,
      .cli_install_cmd = std::nullopt});
  // Like the profile above, this one is for pasting by hand; its snippet leaves out the type and
  // the working directory and carries an explicit disabled flag set to false.
  clients.push_back(McpClientProfile{
      .id = "generic_mcp",
      .name = "Cherry Studio / Dify / 通用",
      .subtitle = "Cherry Studio、Dify、n8n 或其他兼容 MCP 客户端",
      .format = "json",
      .config_path = std::nullopt,
      .config_snippet = generic,
      .steps = {"推荐：直接开启上方「网址模式（HTTP / SSE）」，只需粘贴一条 URL + Bearer "
                "Token 即可免路径接入。",
                "如需本机 stdio 接入，可在客户端「MCP 设置 → JSON 导入」粘贴下方配置。"},
      .can_auto_install = false,
      .detected = false,
      .installed = false,
      .cli_install_cmd = std::nullopt});

  // Looks for traces of an entry and not for a complete one, so it can answer true where the
  // installed checks answer false.
  auto any_remains = [](const std::vector<fs::path>& paths) {
    for (const auto& x : paths)
      if (json_mcp_entry_may_remain(x)) return true;
    return false;
  };
  // Runs once all profiles are in the list. For the three clients with several files, a leftover
  // in any candidate keeps connected true and so keeps the removal button within reach; for the
  // others connected simply equals installed.
  for (auto& c : clients) {
    c.connected = c.installed;
    if (c.id == "workbuddy") c.connected = c.connected || any_remains(workbuddy_candidate_paths());
    if (c.id == "gemini_cli") c.connected = c.connected || any_remains(gemini_candidate_paths());
    if (c.id == "kimi_work") c.connected = c.connected || any_remains(kimi_candidate_paths());
  }

  // The values are matched by position to the fields of McpBundleInfo. Several neighbours are
  // plain strings, so reordering the struct would compile and silently swap them, for example the
  // database path and the command line.
  return McpBundleInfo{kServerKey,  inv.command, inv.args,          inv.cwd,
                       inv.db_path, launch,      std::move(clients)};
}

// The key names are what the receiver of the JSON reads, so renaming a C++ field must not change
// them. config_path and cli_install_cmd are written for every client, including those that have no
// value for them.
OJson to_json(const McpClientProfile& c) {
  OJson j;
  j["id"] = c.id;
  j["name"] = c.name;
  j["subtitle"] = c.subtitle;
  j["format"] = c.format;
  j["config_path"] = common::or_null(c.config_path);
  j["config_snippet"] = c.config_snippet;
  j["steps"] = c.steps;
  j["can_auto_install"] = c.can_auto_install;
  j["detected"] = c.detected;
  j["installed"] = c.installed;
  j["cli_install_cmd"] = common::or_null(c.cli_install_cmd);
  j["connected"] = c.connected;
  return j;
}

OJson to_json(const McpBundleInfo& b) {
  OJson j;
  j["server_key"] = b.server_key;
  j["command"] = b.command;
  j["args"] = b.args;
  j["cwd"] = b.cwd;
  j["db_path"] = b.db_path;
  j["cli_command_line"] = b.cli_command_line;
  // Starts as an explicit array so that a bundle without clients gives an empty list and not null.
  OJson clients = OJson::array();
  for (const auto& c : b.clients) clients.push_back(to_json(c));
  j["clients"] = std::move(clients);
  return j;
}

}  // namespace mcp
