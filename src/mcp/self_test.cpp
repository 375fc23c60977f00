/*
 * Starts the stdio server as a child process, sends it a fixed JSON-RPC conversation and judges
 * the answers. test_mcp_server runs the exchange under a time limit and checks the exit status
 * first; only the output of a successful run reaches evaluate_self_test_output. That function
 * matches answers by the ids the conversation gave its requests, so the two must change together.
 * Failures travel as results with an error text, and to_json turns either outcome into JSON.
 */
#include "mcp/self_test.h"
#include "common/json_parse.h"

#include <chrono>

#include "common/utf8.h"
#include "db/cases.h"
#include "mcp/invocation.h"
#include "proc_util/python_command.h"
#include "state/app_state.h"

using common::Json;
using common::OJson;

namespace mcp {
namespace {

// Floats, strings and booleans give nothing, so 3 is accepted and 3.0 is not. An unsigned value
// above INT64_MAX, such as 9223372036854775808, is refused because the conversion would make it
// negative.
std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return v.get<std::int64_t>();
  }
  return std::nullopt;
}

// A field that is missing or of the wrong type keeps the struct's default. An item that is not an
// object still yields a case, so the list stays as long as the server's array.
McpAuthorizedCase read_case(const Json& item) {
  McpAuthorizedCase c;
  if (!item.is_object()) return c;
  auto text = [&item](const char* k, std::string& out) {
    if (auto it = item.find(k); it != item.end() && it->is_string()) out = it->get<std::string>();
  };
  auto integer = [&item](const char* k, std::int64_t& out) {
    if (auto it = item.find(k); it != item.end())
      if (auto v = as_i64(*it)) out = *v;
  };
  text("id", c.id);
  text("name", c.name);
  integer("doc_count", c.doc_count);
  integer("page_count", c.page_count);
  // Taken as a boolean or as an integer, where 1 alone means true: 0 and 2 both give false.
  if (auto it = item.find("mcp_redact"); it != item.end()) {
    if (it->is_boolean())
      c.mcp_redact = it->get<bool>();
    else if (auto v = as_i64(*it))
      c.mcp_redact = *v == 1;
  }
  integer("redaction_rules_count", c.redaction_rules_count);
  text("redaction_status", c.redaction_status);
  return c;
}

// Starts from a fresh result, so ok stays false and whatever was gathered before the failure is
// dropped.
McpSelfCheckResult failed(std::string error) {
  McpSelfCheckResult r;
  r.error = std::move(error);
  return r;
}

std::string text_or_empty(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string self_test_conversation() {
  // Line feeds separate the messages. An unindented dump holds none of its own, since those inside
  // strings are escaped.
  auto line = [](const OJson& j) { return j.dump() + "\n"; };
  OJson init;
  init["jsonrpc"] = "2.0";
  init["id"] = 1;
  init["method"] = "initialize";
  OJson params;
  params["protocolVersion"] = "2025-03-26";
  params["capabilities"] = OJson::object();
  OJson client;
  client["name"] = "vantrel-selfcheck";
  client["version"] = "1.0";
  params["clientInfo"] = client;
  init["params"] = params;
  // A notification: it has no id, so no answer to it is expected. The requests around it use ids
  // 1, 2 and 3.
  OJson initialized;
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "notifications/initialized";
  OJson list;
  list["jsonrpc"] = "2.0";
  list["id"] = 2;
  list["method"] = "tools/list";
  list["params"] = OJson::object();
  OJson call;
  call["jsonrpc"] = "2.0";
  call["id"] = 3;
  call["method"] = "tools/call";
  OJson call_params;
  call_params["name"] = "list_cases";
  call_params["arguments"] = OJson::object();
  call["params"] = call_params;
  return line(init) + line(initialized) + line(list) + line(call);
}

McpSelfCheckResult evaluate_self_test_output(const std::string& stdout_text) {
  McpSelfCheckResult r;
  // Must outlive the loop, because the line views below point into it.
  const std::string text = common::utf8::lossy(stdout_text);
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // A last line without a line feed is still read; the next start then lies past the end and
    // stops the loop.
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view raw = std::string_view(text).substr(start, end - start);
    start = end + 1;
    std::string_view line = common::utf8::trim(raw);
    if (line.empty()) continue;
    Json msg;
    try {
      msg = common::parse_json(line);
    } catch (const std::exception&) {
      // Output that is not JSON, such as a stray log line, is passed over and does not fail the
      // test.
      continue;
    }
    if (!msg.is_object()) continue;
    std::optional<std::int64_t> id;
    if (auto it = msg.find("id"); it != msg.end()) id = as_i64(*it);
    // Checked before the result and whatever the id, so one error answer fails the whole test even
    // after good ones. The replace handler keeps the dump from throwing on invalid UTF-8.
    if (auto err = msg.find("error"); err != msg.end())
      return failed("MCP JSON-RPC 返回错误: " +
                    err->dump(-1, ' ', false, Json::error_handler_t::replace));
    auto result = msg.find("result");
    if (result == msg.end() || !id) continue;
    if (*id == 1) {
      r.protocol_version = result->is_object() ? text_or_empty(*result, "protocolVersion") : "";
      if (result->is_object())
        if (auto info = result->find("serverInfo"); info != result->end() && info->is_object()) {
          r.server_name = text_or_empty(*info, "name");
          r.server_version = text_or_empty(*info, "version");
        }
    } else if (*id == 2) {
      if (!result->is_object()) continue;
      auto tools = result->find("tools");
      if (tools == result->end() || !tools->is_array()) continue;
      // A second answer with this id replaces the names and does not add to them.
      r.tool_names.clear();
      for (const auto& t : *tools)
        if (t.is_object())
          if (auto n = t.find("name"); n != t.end() && n->is_string())
            r.tool_names.push_back(n->get<std::string>());
    } else if (*id == 3) {
      if (!result->is_object()) continue;
      auto content = result->find("content");
      if (content == result->end() || !content->is_array() || content->empty()) continue;
      // The tool's answer is JSON printed inside a JSON string, as in {"text": "{\"cases\": []}"},
      // so it is parsed a second time. Only the first content item is read.
      const Json& first = content->front();
      if (!first.is_object()) continue;
      auto t = first.find("text");
      if (t == first.end() || !t->is_string()) continue;
      Json payload;
      try {
        payload = common::parse_json(t->get<std::string>());
      } catch (const std::exception&) {
        continue;
      }
      if (!payload.is_object()) continue;
      auto cases = payload.find("cases");
      if (cases == payload.end() || !cases->is_array()) continue;
      for (const auto& item : *cases) r.authorized_cases.push_back(read_case(item));
    }
  }
  // The server's name and at least one tool decide the outcome. The protocol version, server
  // version and case list are reported but not required, so a run without a readable case answer
  // can still pass.
  if (r.server_name.empty() || r.tool_names.empty())
    return failed("MCP 握手未返回完整的 serverInfo 或 tools 列表");
  r.ok = true;
  r.tools_count = r.tool_names.size();
  return r;
}

McpSelfCheckResult test_mcp_server(const state::AppState& state, std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  const McpInvocation inv = resolve_mcp_invocation(state);
  // Counted from the database directly, to set beside the cases the server exposes; stays 0 when
  // the database cannot be listed.
  std::uint64_t total = 0;
  if (auto cases = db::list_cases(inv.db_path)) total = cases->size();

  // Every return goes through here, so failures also carry the total and the time spent, which
  // includes the database count.
  auto finish = [&](McpSelfCheckResult r) {
    r.total_cases_in_db = total;
    r.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
    return r;
  };

  proc_util::Command cmd = proc_util::python_command(inv.command);
  for (const auto& a : inv.args) cmd.arg(a);
  cmd.cwd = std::filesystem::path(inv.cwd);
  cmd.in = proc_util::Stdio::kPipe;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(cmd);
  if (!child) return finish(failed("无法启动 MCP 进程: " + child.error()));

  const std::string conversation = self_test_conversation();
  // The limit runs from after the process start, on the steady clock, so a change of the system
  // time does not move it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  proc_util::Feed feed;
  feed.input = conversation;
  feed.stop = [deadline] { return std::chrono::steady_clock::now() > deadline; };
  auto ex = proc_util::exchange(*child, feed);
  // The group is killed before the wait, which could otherwise block on a server that is still
  // running.
  if (!ex || ex->stopped) {
    child->kill_group();
    (void)child->wait();
    if (!ex) return finish(failed("写入 MCP stdin 失败: " + ex.error()));
    // Whole seconds, cut off: a limit of 1500 ms is shown as 1.
    return finish(
        failed("MCP 自检超时（" +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
               " 秒未结束），已终止进程"));
  }
  auto status = child->wait();
  if (!status) return finish(failed("等待 MCP 自检进程失败: " + status.error()));
  // A bad exit fails the test even when the output holds complete answers; the server's standard
  // error then explains it.
  if (!status->success()) {
    // An exit with code 1 reads "Some(1)"; an end by signal has no exit code and reads "None".
    std::string code = status->signal == 0 ? "Some(" + std::to_string(status->code) + ")" : "None";
    return finish(failed("MCP 服务异常退出 (code=" + code +
                         "): " + std::string(common::utf8::trim(common::utf8::lossy(ex->err)))));
  }
  return finish(evaluate_self_test_output(ex->out));
}

OJson to_json(const McpSelfCheckResult& r) {
  OJson j;
  j["ok"] = r.ok;
  j["protocol_version"] = r.protocol_version;
  j["server_name"] = r.server_name;
  j["server_version"] = r.server_version;
  j["tools_count"] = r.tools_count;
  j["tool_names"] = r.tool_names;
  // Made an array at once, so that no cases gives [] and not null.
  OJson cases = OJson::array();
  for (const auto& c : r.authorized_cases) {
    OJson o;
    o["id"] = c.id;
    o["name"] = c.name;
    o["doc_count"] = c.doc_count;
    o["page_count"] = c.page_count;
    o["mcp_redact"] = c.mcp_redact;
    o["redaction_rules_count"] = c.redaction_rules_count;
    o["redaction_status"] = c.redaction_status;
    cases.push_back(std::move(o));
  }
  j["authorized_cases"] = std::move(cases);
  j["total_cases_in_db"] = r.total_cases_in_db;
  j["elapsed_ms"] = r.elapsed_ms;
  j["error"] = common::or_null(r.error);
  return j;
}

}  // namespace mcp
