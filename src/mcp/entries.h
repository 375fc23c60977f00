// The server's entry in outside clients' configuration files: the entry builders, the careful
// JSON merge and removal, the installed test, and the Codex TOML table with its line filter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "mcp/config_file.h"

namespace mcp {

// {command, args, env}.
common::Json build_mcp_server_json_obj(const std::string& command,
                                       const std::vector<std::string>& args);
// {transport "stdio", command, args, cwd, enabled true, deferred false, startupTimeoutMs 30000,
// toolTimeoutMs 180000, env}.
common::Json build_kimi_mcp_server_json_obj(const std::string& command,
                                            const std::vector<std::string>& args,
                                            const std::string& cwd);
// {url, headers: {Authorization: "Bearer <token>"}}, the token trimmed; the url carries it as
// its "token" parameter when it is not blank.
common::Json build_gemini_http_mcp_json_obj(std::uint16_t port, const std::string& token);
// The eight lines of the "[mcp_servers.vantrel-academic]" table, each ended by a line feed.
std::string build_codex_toml_block(const std::string& command, const std::vector<std::string>& args,
                                   const std::string& cwd);

// A TOML basic string: backslash, double quote and every control character escaped.
std::string toml_quote(std::string_view text);
// Whether a trimmed line opens one of the server's tables (its own, a sub-table, the quoted
// form).
bool is_edition_toml_section_header(std::string_view trimmed_line);
// The text without the server's tables; other lines unchanged, joined by single line feeds.
std::string filter_edition_toml_tables(std::string_view text);

// The printed form of a rewritten JSON file: two-space indent, keys in byte order, one final
// line feed.
std::string print_json_document(const common::Json& doc);

// Sets mcpServers["vantrel-academic"] to `entry` in the file, keeping every other member.
// Never writes over a file that cannot be read or parsed or has the wrong shape.
common::Status merge_json_mcp_value(const std::filesystem::path& path, common::Json entry);
// The same for an entry that holds a token: the file and its backup are written owner-only
// (0600) whatever their permissions were. Answers the permissions the file had when they let
// anyone but the owner in, else nothing.
common::Result<std::optional<unsigned>> merge_private_json_mcp_value(
    const std::filesystem::path& path, common::Json entry);
// Removes mcpServers["vantrel-academic"]; a missing file is a success with nothing written.
// The backup of a file whose entry held a token is made owner-only.
common::Status remove_json_mcp_entry(const std::filesystem::path& path,
                                     FileAccess backup_access = FileAccess::kAsBefore);
// The file parses and mcpServers["vantrel-academic"] is an object. Every failure is false.
bool is_json_mcp_installed(const std::filesystem::path& path);

// Whether the file may still give its client the server: the installed test, or a file this
// system cannot parse (a client may read it more leniently) that names the server key.
bool json_mcp_entry_may_remain(const std::filesystem::path& path);
// The parsed document, or nothing when the file cannot be read or parsed.
std::optional<common::Json> read_json_file(const std::filesystem::path& path);

}  // namespace mcp
