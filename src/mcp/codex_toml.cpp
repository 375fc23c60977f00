#include "mcp/codex_toml.h"

#include <toml++/toml.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"

#include "mcp/entries.h"
#include "mcp/invocation.h"
#include "common/text.h"

namespace mcp {
namespace {

constexpr const char* kOldSyntax = "原 TOML 配置文件语法有误，已中止写入以免覆盖: ";
constexpr const char* kNewCheck = "生成的 TOML 配置未通过校验，已中止写入: ";

std::string reason_of(const toml::parse_error& e) {
  std::ostringstream out;
  out << e.description() << " (line " << e.source().begin.line << ", column "
      << e.source().begin.column << ")";
  return out.str();
}

common::Result<toml::table> parse(std::string_view text, const char* prefix) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return common::Error{prefix + reason_of(e)};
  }
}

// Whether the document holds the server's table, and the document without it.
bool take_ours(toml::table& doc) {
  auto* servers = doc["mcp_servers"].as_table();
  if (!servers) return false;
  bool had = servers->erase(kServerKey) > 0;
  if (servers->empty()) doc.erase("mcp_servers");
  return had;
}

// The dotted key at the start of `text` (bare, "basic" or 'literal' parts), and where it ends;
// nothing when it is not a key.
std::optional<std::vector<std::string>> read_key(std::string_view text, std::size_t& pos) {
  std::vector<std::string> parts;
  auto skip_blanks = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  for (;;) {
    skip_blanks();
    if (pos >= text.size()) return std::nullopt;
    std::string part;
    if (text[pos] == '"' || text[pos] == '\'') {
      const char q = text[pos++];
      while (pos < text.size() && text[pos] != q) {
        if (q == '"' && text[pos] == '\\' && pos + 1 < text.size()) {
          part += text[pos + 1];  // enough to compare plain names
          pos += 2;
          continue;
        }
        part += text[pos++];
      }
      if (pos >= text.size()) return std::nullopt;
      ++pos;
    } else {
      while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) ||
                                   text[pos] == '_' || text[pos] == '-'))
        part += text[pos++];
      if (part.empty()) return std::nullopt;
    }
    parts.push_back(std::move(part));
    skip_blanks();
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    return parts;
  }
}

// The table named by a header line ("[a.b]", "[[a.b]]", with blanks and a comment after it).
std::optional<std::vector<std::string>> header_of(std::string_view line) {
  std::string_view t = common::utf8::trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const bool array = t.size() > 1 && t[1] == '[';
  std::size_t pos = array ? 2 : 1;
  auto key = read_key(t, pos);
  if (!key) return std::nullopt;
  const std::string_view close = array ? "]]" : "]";
  if (t.substr(pos, close.size()) != close) return std::nullopt;
  pos += close.size();
  while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
  if (pos < t.size() && t[pos] != '#') return std::nullopt;
  return key;
}

bool names_ours(const std::vector<std::string>& full) {
  return full.size() >= 2 && full[0] == "mcp_servers" && full[1] == kServerKey;
}

constexpr const char* kInlineServers =
    "config.toml 把 mcp_servers 写成了单行内联表（mcp_servers = { … }），无法只改动其中本服务的条目；"
    "请先把它改写为 [mcp_servers.名称] 表的写法后重试";

// The text without the server's tables and keys, whichever way they are written: its tables
// and sub-tables (a comment after the header included), its entry as an inline table or as
// dotted keys inside [mcp_servers], or as dotted keys at the top. Every other line stays as it
// is. `want_room`: the server's table will be added, which an inline mcp_servers forbids.
common::Result<std::string> without_server(std::string_view text, bool want_room) {
  const std::vector<std::string_view> lines = common::split_lines(text);
  std::string out;
  bool first = true;
  std::vector<std::string> table;  // the table the lines below belong to
  bool inside_ours = false;
  for (auto line : lines) {
    bool keep = true;
    if (auto header = header_of(line)) {
      table = *header;
      inside_ours = names_ours(table);
      keep = !inside_ours;
    } else if (inside_ours) {
      keep = false;
    } else {
      std::string_view t = common::utf8::trim(line);
      std::size_t pos = 0;
      if (!t.empty() && t.front() != '#') {
        if (auto key = read_key(t, pos); key && pos < t.size() && t[pos] == '=') {
          std::vector<std::string> full = table;
          full.insert(full.end(), key->begin(), key->end());
          std::string_view value = common::utf8::trim(t.substr(pos + 1));
          if (full.size() == 1 && full[0] == "mcp_servers" && !value.empty() && value.front() == '{' &&
              (want_room || value.find(kServerKey) != std::string_view::npos))
            return common::Error{kInlineServers};
          keep = !names_ours(full);
        }
      }
    }
    if (!keep) continue;
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return out;
}

std::string without_trailing_line_feeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

common::Result<std::string> checked(std::string_view old_text, std::string new_text,
                                    bool want_table) {
  auto old_doc = parse(old_text, kOldSyntax);
  if (!old_doc) return common::Error{old_doc.error()};
  auto new_doc = parse(new_text, kNewCheck);
  if (!new_doc) return common::Error{new_doc.error()};
  take_ours(*old_doc);
  bool has_table = take_ours(*new_doc);
  if (want_table && !has_table) return common::Error{std::string(kNewCheck) + "缺少本服务的表"};
  if (!want_table && has_table) return common::Error{std::string(kNewCheck) + "本服务的表仍在"};
  if (!(*old_doc == *new_doc)) return common::Error{std::string(kNewCheck) + "其他配置项会被改动"};
  return new_text;
}

}  // namespace

common::Result<std::string> codex_text_with_table(std::string_view old_text,
                                                  std::string_view table) {
  if (auto old_doc = parse(old_text, kOldSyntax); !old_doc) return common::Error{old_doc.error()};
  auto filtered = without_server(old_text, true);
  if (!filtered) return common::Error{filtered.error()};
  std::string kept = without_trailing_line_feeds(*filtered);
  std::string text = kept.empty() ? std::string(table) : kept + "\n\n" + std::string(table);
  return checked(old_text, std::move(text), true);
}

common::Result<std::string> codex_text_without_table(std::string_view old_text) {
  if (auto old_doc = parse(old_text, kOldSyntax); !old_doc) return common::Error{old_doc.error()};
  auto filtered = without_server(old_text, false);
  if (!filtered) return common::Error{filtered.error()};
  std::string kept = without_trailing_line_feeds(*filtered);
  if (!kept.empty()) kept += '\n';
  return checked(old_text, std::move(kept), false);
}

}  // namespace mcp
