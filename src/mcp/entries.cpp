#include "mcp/entries.h"
#include "common/json_parse.h"

#include <cstdio>
#include <system_error>

#include "common/utf8.h"
#include "mcp/config_file.h"
#include "mcp/invocation.h"

namespace fs = std::filesystem;
using common::Json;

namespace mcp {
namespace {

Json server_env() {
  Json env = Json::object();
  for (const auto& e : kServerEnv) env[e.name] = e.value;
  return env;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

Json build_mcp_server_json_obj(const std::string& command, const std::vector<std::string>& args) {
  return Json{{"command", command}, {"args", args}, {"env", server_env()}};
}

Json build_kimi_mcp_server_json_obj(const std::string& command,
                                    const std::vector<std::string>& args, const std::string& cwd) {
  return Json{{"transport", "stdio"},
              {"command", command},
              {"args", args},
              {"cwd", cwd},
              {"enabled", true},
              {"deferred", false},
              {"startupTimeoutMs", 30000},
              {"toolTimeoutMs", 180000},
              {"env", server_env()}};
}

Json build_gemini_http_mcp_json_obj(std::uint16_t port, const std::string& token) {
  const std::string t(common::utf8::trim(token));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  if (!t.empty()) url += "?token=" + t;
  return Json{{"url", url}, {"headers", Json{{"Authorization", "Bearer " + t}}}};
}

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string build_codex_toml_block(const std::string& command, const std::vector<std::string>& args,
                                   const std::string& cwd) {
  std::string list;
  for (const auto& a : args) {
    if (!list.empty()) list += ", ";
    list += toml_quote(a);
  }
  std::string env;
  for (const auto& e : kServerEnv) {
    if (!env.empty()) env += ", ";
    env += std::string(e.name) + " = " + toml_quote(e.value);
  }
  std::string out;
  out += std::string("[mcp_servers.") + kServerKey + "]\n";
  out += "command = " + toml_quote(command) + "\n";
  out += "args = [" + list + "]\n";
  out += "cwd = " + toml_quote(cwd) + "\n";
  out += "startup_timeout_sec = 30\n";
  out += "tool_timeout_sec = 180\n";
  out += "default_tools_approval_mode = " + toml_quote("approve") + "\n";
  out += "env = { " + env + " }\n";
  return out;
}

bool is_edition_toml_section_header(std::string_view line) {
  const std::string exact = std::string("[mcp_servers.") + kServerKey + "]";
  const std::string sub = std::string("[mcp_servers.") + kServerKey + ".";
  const std::string quoted = std::string("[mcp_servers.\"") + kServerKey + "\"";
  if (line == exact) return true;
  if (starts_with(line, sub) && ends_with(line, "]")) return true;
  return starts_with(line, quoted) && ends_with(line, "]");
}

std::string filter_edition_toml_tables(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  bool inside = false;
  bool first = true;
  for (auto line : lines) {
    std::string_view t = common::utf8::trim(line);
    bool keep;
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      inside = is_edition_toml_section_header(t);
      keep = !inside;
    } else {
      keep = !inside;
    }
    if (!keep) continue;
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return out;
}

std::string print_json_document(const Json& doc) {
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto text = read_config_text(path);
  if (!text || text->missing) return std::nullopt;
  try {
    return common::parse_json(text->text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

common::Status merge_json_mcp_value(const fs::path& path, Json entry) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return common::Error{"创建配置目录失败: " + ec.message()};
  }
  auto read = read_config_text(path);
  if (!read) return common::Error{"读取原配置失败: " + read.error()};
  Json doc = Json::object();
  if (!read->missing) {
    backup_config_text(path, read->text);
    if (!common::utf8::is_blank(read->text)) {
      try {
        doc = common::parse_json(read->text);
      } catch (const std::exception& e) {
        return common::Error{std::string("原 JSON 配置文件语法有误，已中止写入以免覆盖: ") +
                             e.what()};
      }
    }
  }
  if (!doc.is_object()) return common::Error{"原配置文件根节点不是 JSON 对象，已中止写入"};
  auto found = doc.find("mcpServers");
  if (found == doc.end()) found = doc.emplace("mcpServers", Json::object()).first;
  if (!found->is_object()) return common::Error{"原配置中 mcpServers 字段不是对象，已中止写入"};
  (*found)[kServerKey] = std::move(entry);
  if (auto st = write_config_atomically(path, print_json_document(doc)); !st)
    return common::Error{"写入配置文件失败: " + st.error()};
  return common::ok_status();
}

common::Status remove_json_mcp_entry(const fs::path& path) {
  auto read = read_config_text(path);
  if (!read) return common::Error{"读取配置失败: " + read.error()};
  if (read->missing) return common::ok_status();
  backup_config_text(path, read->text);
  Json doc;
  try {
    doc = common::parse_json(read->text);
  } catch (const std::exception& e) {
    return common::Error{std::string("原 JSON 配置解析失败: ") + e.what()};
  }
  if (doc.is_object()) {
    auto it = doc.find("mcpServers");
    if (it != doc.end() && it->is_object()) it->erase(kServerKey);
  }
  if (auto st = write_config_atomically(path, print_json_document(doc)); !st)
    return common::Error{"写入配置失败: " + st.error()};
  return common::ok_status();
}

bool is_json_mcp_installed(const fs::path& path) {
  auto doc = read_json_file(path);
  if (!doc || !doc->is_object()) return false;
  auto servers = doc->find("mcpServers");
  if (servers == doc->end() || !servers->is_object()) return false;
  auto entry = servers->find(kServerKey);
  return entry != servers->end() && entry->is_object();
}

}  // namespace mcp
