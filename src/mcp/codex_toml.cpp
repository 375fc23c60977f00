#include "mcp/codex_toml.h"

#include <toml++/toml.h>

#include <optional>
#include <sstream>

#include "mcp/entries.h"
#include "mcp/invocation.h"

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
  std::string kept = without_trailing_line_feeds(filter_edition_toml_tables(old_text));
  std::string text = kept.empty() ? std::string(table) : kept + "\n\n" + std::string(table);
  return checked(old_text, std::move(text), true);
}

common::Result<std::string> codex_text_without_table(std::string_view old_text) {
  std::string kept = without_trailing_line_feeds(filter_edition_toml_tables(old_text));
  if (!kept.empty()) kept += '\n';
  return checked(old_text, std::move(kept), false);
}

}  // namespace mcp
