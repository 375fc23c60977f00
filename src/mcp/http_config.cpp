/*
 * Reads and writes a small JSON settings record holding a port, a LAN switch and a token, and
 * reads back the newest entries of a JSON-lines audit log. Loading sends the file's text through a
 * strict parser, repairs a low port or a short token, and saves when it had to make a new token.
 * The audit reader walks the log from its end and hands each line to the line parser, which drops
 * whatever doesn't fit. Nothing is cached between calls, so the files are the only shared state.
 */
#include "mcp/http_config.h"
#include "common/json_parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/utf8.h"
#include "common/uuid.h"
#include "mcp/config_file.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using common::Json;

namespace mcp {
namespace {

constexpr std::size_t kRecentAuditEntries = 30;
// Compared with the trimmed size, so blanks around a short token don't help it pass.
constexpr std::size_t kMinTokenBytes = 12;

// All or nothing: a member of the wrong type refuses the whole document, and the loader then
// starts from a fresh record. An absent member is accepted and keeps its default; an absent token
// stays empty, which the loader's length check then catches.
std::optional<PersistedMcpHttpConfig> parse_config(const std::string& text) {
  Json doc;
  try {
    doc = common::parse_json(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  PersistedMcpHttpConfig c;
  c.token.clear();
  if (auto it = doc.find("port"); it != doc.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    // An unsigned value is compared as unsigned, since a huge one read as signed could turn
    // negative. 70000 and -1 are refused here; 80 passes and is raised to the default port by the
    // loader.
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 65535
                                 : (it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 65535))
      return std::nullopt;
    c.port = static_cast<std::uint16_t>(it->get<std::int64_t>());
  }
  if (auto it = doc.find("allow_lan"); it != doc.end()) {
    if (!it->is_boolean()) return std::nullopt;
    c.allow_lan = it->get<bool>();
  }
  if (auto it = doc.find("token"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    c.token = it->get<std::string>();
  }
  return c;
}

// Absent and null both give nothing without complaint. `bad` is only ever set, never cleared, so
// one flag can gather the outcome of several calls.
std::optional<std::string> opt_text(const Json& doc, const char* key, bool& bad) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

fs::path mcp_http_config_path(const fs::path& vault_root) {
  return vault_root / ".mcp_http.vantrel.secret.json";
}

fs::path mcp_audit_log_path(const fs::path& vault_root) {
  return vault_root / "out" / "vault" / "mcp_audit_vantrel.jsonl";
}

std::string generate_mcp_token() { return common::new_uuid_id("pm_mcp_", 28); }

common::Status save_mcp_http_config(const fs::path& vault_root,
                                    const PersistedMcpHttpConfig& config) {
  common::OJson doc;
  doc["port"] = config.port;
  doc["allow_lan"] = config.allow_lan;
  doc["token"] = config.token;
  const fs::path path = mcp_http_config_path(vault_root);
  std::error_code ec;
  // The error code isn't looked at: if the directory is still lacking, the write below fails and
  // reports it.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The file holds the token: owner-only from the moment it is written, even when an earlier
  // one was wider.
  auto st = write_private_config_atomically(
      path, doc.dump(2, ' ', false, common::OJson::error_handler_t::replace) + "\n");
  if (!st) return common::with_words("保存 MCP HTTP 配置失败: ", st.failure());
  return common::ok_status();
}

PersistedMcpHttpConfig load_or_init_mcp_http_config(const fs::path& vault_root) {
  std::optional<PersistedMcpHttpConfig> parsed;
  if (auto text = read_config_text(mcp_http_config_path(vault_root)); text && !text->missing)
    parsed = parse_config(text->text);
  if (!parsed) {
    PersistedMcpHttpConfig fresh;
    fresh.token = generate_mcp_token();
    (void)save_mcp_http_config(vault_root, fresh);
    // The record is returned even if the save failed; its token is then only in memory, and the
    // next load makes another.
    return fresh;
  }
  PersistedMcpHttpConfig c = *parsed;
  // This correction alone isn't written back; the file keeps its low port until some later save.
  if (c.port < 1024) c.port = kDefaultHttpPort;
  if (common::utf8::trim(c.token).size() < kMinTokenBytes) {
    c.token = generate_mcp_token();
    (void)save_mcp_http_config(vault_root, c);
  }
  return c;
}

PersistedMcpHttpConfig load_or_init_mcp_http_config(const state::AppState& state) {
  return load_or_init_mcp_http_config(state.vault_root());
}

common::OJson to_json(const McpAuditLogEntry& e) {
  common::OJson j;
  j["ts"] = e.ts;
  j["client_ip"] = e.client_ip;
  j["method"] = e.method;
  j["tool_name"] = common::or_null(e.tool_name);
  j["case_id"] = common::or_null(e.case_id);
  j["ok"] = e.ok;
  j["status_code"] = e.status_code;
  j["elapsed_ms"] = e.elapsed_ms;
  j["note"] = common::or_null(e.note);
  return j;
}

// Timestamp, address, method, outcome, status and duration must all be present with the right
// type, or the line is dropped. The three optional texts may be absent or null, but a number in
// one of them drops the line as well.
std::optional<McpAuditLogEntry> parse_audit_line(std::string_view line) {
  line = common::utf8::trim(line);
  if (line.empty()) return std::nullopt;
  Json doc;
  try {
    doc = common::parse_json(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  auto text = [&doc](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  McpAuditLogEntry e;
  auto ts = text("ts"), ip = text("client_ip"), method = text("method");
  if (!ts || !ip || !method) return std::nullopt;
  e.ts = *ts;
  e.client_ip = *ip;
  e.method = *method;
  auto ok = doc.find("ok");
  if (ok == doc.end() || !ok->is_boolean()) return std::nullopt;
  e.ok = ok->get<bool>();
  auto code = doc.find("status_code");
  // A negative or fractional status fails the unsigned test; the upper bound keeps the narrowing
  // cast below exact.
  if (code == doc.end() || !code->is_number_unsigned() || code->get<std::uint64_t>() > 65535)
    return std::nullopt;
  e.status_code = static_cast<std::uint16_t>(code->get<std::uint64_t>());
  auto elapsed = doc.find("elapsed_ms");
  if (elapsed == doc.end() || !elapsed->is_number_unsigned()) return std::nullopt;
  e.elapsed_ms = elapsed->get<std::uint64_t>();
  bool bad = false;
  e.tool_name = opt_text(doc, "tool_name", bad);
  e.case_id = opt_text(doc, "case_id", bad);
  e.note = opt_text(doc, "note", bad);
  if (bad) return std::nullopt;
  return e;
}

// Works backwards in 64 KiB blocks. A log of 150000 bytes is read from 84464, then from 18928,
// then from 0, stopping early once 30 entries are found. Lines that don't parse don't count
// towards the 30.
std::vector<McpAuditLogEntry> read_recent_audit_logs(const fs::path& audit_log) {
  std::vector<McpAuditLogEntry> out;
  int fd = ::open(audit_log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    return out;
  }
  // Walk back in blocks; `carry` holds the start of a line cut by the block's edge.
  constexpr off_t kBlock = 64 * 1024;
  constexpr std::size_t kMaxLine = 1 << 20;
  std::string carry;
  bool in_overlong = false;  // the carry was dropped: what precedes it is still that line
  off_t pos = end;
  // Answers true once the list is full, which ends the walk.
  auto take_line = [&out](std::string_view line) {
    if (auto e = parse_audit_line(line)) out.push_back(std::move(*e));
    return out.size() >= kRecentAuditEntries;
  };
  bool done = false;
  while (pos > 0 && !done) {
    off_t start = pos > kBlock ? pos - kBlock : 0;
    std::string block(static_cast<std::size_t>(pos - start), '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      ssize_t r =
          ::pread(fd, block.data() + got, block.size() - got, start + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    // The log became shorter than first measured or can't be read. `pos` stays above zero, so the
    // leftover piece isn't parsed as a first line.
    if (got < block.size()) break;
    // The carried piece follows this block in the file, so appending it makes the cut line whole
    // again.
    block += carry;
    pos = start;
    // Lines after the first line feed are whole; the part before it may continue further back.
    std::size_t line_end = block.size();
    // Scanning from the back yields the newest line first. A log ending in a line feed gives an
    // empty first piece, which the parser ignores.
    for (std::size_t i = block.size(); i-- > 0;) {
      if (block[i] != '\n') continue;
      // This line feed precedes the dropped line, so the text after it is the rest of that line
      // and is skipped. Normal reading resumes with the line before.
      if (in_overlong) {
        in_overlong = false;
      } else if (take_line(std::string_view(block).substr(i + 1, line_end - i - 1))) {
        done = true;
        break;
      }
      line_end = i;
    }
    if (!done) {
      carry = block.substr(0, line_end);
      // A line longer than any entry is dropped rather than held whole.
      if (carry.size() > kMaxLine) {
        carry.clear();
        in_overlong = true;
      }
    }
  }
  // The first line of the log has no line feed before it, so the loop never takes it; it is what
  // remains in `carry`.
  if (!done && pos == 0 && !carry.empty() && !in_overlong) take_line(carry);
  ::close(fd);
  return out;
}

}  // namespace mcp
