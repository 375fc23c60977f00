/*
 * Builds the server's entry in the JSON and TOML forms that clients read, and adds it to, finds it
 * in or takes it out of a JSON configuration file. A change runs in a fixed order: read, parse,
 * check that a rewrite would lose nothing, splice the text, back up, write. A refusal before the
 * backup therefore leaves an existing file as it was. The parsed document serves for checks and
 * for a fresh file, while existing text is spliced so that its layout survives.
 */
#include "mcp/entries.h"
#include "common/json_parse.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/utf8.h"
#include "mcp/config_file.h"
#include "mcp/install_errors.h"
#include "mcp/invocation.h"
#include "mcp/json_splice.h"

namespace fs = std::filesystem;
using common::Json;

namespace mcp {
namespace {

// Both the JSON entries and the TOML block draw on `kServerEnv`, so a variable added there reaches
// each format.
Json server_env() {
  Json env = Json::object();
  for (const auto& e : kServerEnv) env[e.name] = e.value;
  return env;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
  // The length test comes first, because the subtraction would wrap round on an `s` shorter than
  // `p`.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

Json build_mcp_server_json_obj(const std::string& command, const std::vector<std::string>& args) {
  return Json{{"command", command}, {"args", args}, {"env", server_env()}};
}

// The timeouts here are in milliseconds: 30000 and 180000 are the same 30 and 180 seconds that
// build_codex_toml_block writes, so change them together.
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
  // Trimmed once for both uses, so that the query and the header carry the same token; a blank
  // token leaves the query out of the address.
  const std::string t(common::utf8::trim(token));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  if (!t.empty()) url += "?token=" + t;
  return Json{{"url", url}, {"headers", Json{{"Authorization", "Bearer " + t}}}};
}

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that the parts of a UTF-8 character, 0x80 and above, do not
  // turn negative and pass for control characters below 0x20; they are copied as they are.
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

// Each line ends in a plain "\n", which codex_text_with_table later turns into the file's own
// ending. A line break inside a value cannot upset that, since toml_quote writes it as an escape.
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
    // The names go in without quotes, so each name in `kServerEnv` must be a valid bare TOML key:
    // letters, digits, "_" and "-".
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

// Expects a trimmed line. Three spellings count: the table itself, a sub-table after a dot, and
// the key in double quotes with or without a sub-table.
bool is_edition_toml_section_header(std::string_view line) {
  const std::string exact = std::string("[mcp_servers.") + kServerKey + "]";
  // The dot at the end keeps a server whose name merely begins with the same letters from
  // matching.
  const std::string sub = std::string("[mcp_servers.") + kServerKey + ".";
  const std::string quoted = std::string("[mcp_servers.\"") + kServerKey + "\"";
  if (line == exact) return true;
  if (starts_with(line, sub) && ends_with(line, "]")) return true;
  return starts_with(line, quoted) && ends_with(line, "]");
}

// Works as a two-state pass: a header line sets `inside`, and the lines after it share its fate
// until the next header. The server's sub-tables have headers of their own that match too, so they
// go as well.
std::string filter_edition_toml_tables(std::string_view text) {
  const std::vector<std::string_view> lines = common::split_lines(text);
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
    // The separator depends on `first` and not on `out` being empty: when the first kept line is
    // blank, `out` is still empty, yet the next line needs its line feed.
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return out;
}

namespace {

// Reads a JSON text the way the rewrite will, looking for what printing it again would change:
// a key given twice in one object (one of them would be lost) and a number that the document
// model cannot hold as written (an integer beyond 64 bits becomes a rounded float, and so does
// a fraction with more digits than a double keeps).
class FaithfulnessCheck : public nlohmann::json_sax<Json> {
 public:
  // The refusal's fields: "why" (the text), "reason" and the values it names.
  std::optional<common::ErrorFields> problem;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  // The parser also comes here for an integer that fits neither 64-bit type, so `text`, the number
  // as written, has to tell the two cases apart: without a point or exponent it is such an
  // integer, for example 18446744073709551616.
  bool number_float(number_float_t, const string_t& text) override {
    bool integer = text.find_first_of(".eE") == std::string::npos;
    std::size_t digits = 0;
    bool leading = true;
    // Counts significant digits: the exponent is cut off, the sign and point are skipped, and
    // zeros count only after the first other digit. So 0.00120e5 has three, and
    // 0.1234567890123456789 has nineteen and is refused.
    for (char c : text.substr(0, text.find_first_of("eE"))) {
      if (c < '0' || c > '9') continue;
      if (leading && c == '0') continue;
      leading = false;
      ++digits;
    }
    if (integer)
      return fail("数字 " + text + "（" + where() + "）超出 64 位整数范围，改写后会变成近似的小数",
                  {{"reason", "integer_range"}, {"number", text}, {"at", path_text(true)}});
    if (digits > 17)
      return fail("数字 " + text + "（" + where() + "）的有效位数超出改写能保留的精度",
                  {{"reason", "float_precision"}, {"number", text}, {"at", path_text(true)}});
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  // The key that led here joins the path before `key_` is cleared. The root and an object inside
  // an array have no key and push an empty name, which path_text skips.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    path_.push_back(pending());
    key_.clear();
    return true;
  }
  bool key(string_t& k) override {
    auto& seen = keys_.back();
    if (std::find(seen.begin(), seen.end(), k) != seen.end())
      return fail(object_name() + "中的键 \"" + k + "\" 出现了两次，改写会丢掉其中之一",
                  {{"reason", "duplicate_key"}, {"key", k}, {"at", path_text(false)}});
    seen.push_back(k);
    key_ = k;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    path_.pop_back();
    return value();
  }
  bool start_array(std::size_t) override {
    // An array has no keys, but it pushes a list anyway so that `keys_` and `path_` stay equally
    // deep and end_array can pop both.
    keys_.emplace_back();
    path_.push_back(pending());
    in_array_.push_back(true);
    key_.clear();
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    path_.pop_back();
    in_array_.pop_back();
    return value();
  }
  // Stops without setting `problem`: a syntax error is no finding of this check, and both users of
  // rewrite_would_change parse the text beforehand to report one.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One list for each container still open, the innermost last.
  std::vector<std::vector<std::string>> keys_;
  std::vector<std::string> path_;
  std::vector<bool> in_array_;
  // The key whose value is awaited; value() clears it, so that it does not linger in the path of
  // what follows.
  std::string key_;

  std::string pending() const { return key_; }
  bool value() {
    key_.clear();
    return true;
  }
  // The dotted path of the object now being read, with the key being read when `with_key`;
  // empty for the root.
  std::string path_text(bool with_key) const {
    // While the number in {"a":{"b":1}} is read, `path_` holds an empty name and "a", and `key_`
    // holds "b", which gives "a.b" with the key and "a" without it.
    std::string w;
    for (const auto& p : path_)
      if (!p.empty()) w += (w.empty() ? "" : ".") + p;
    if (with_key && !key_.empty()) w += (w.empty() ? "" : ".") + key_;
    return w;
  }
  // The object now being read: its path of keys, or the root.
  std::string object_name() const {
    const std::string w = path_text(false);
    return w.empty() ? "根节点" : w + " ";
  }
  std::string where() const {
    const std::string w = path_text(true);
    return w.empty() ? "根节点" : w;
  }
  // Returning false ends the parse, so `problem` keeps the first finding.
  bool fail(std::string text, common::ErrorFields fields) {
    fields.insert(fields.begin(), {"why", std::move(text)});
    problem = std::move(fields);
    return false;
  }
};

// Why the document cannot be printed again without changing it (the refusal's fields), or
// nothing.
std::optional<common::ErrorFields> rewrite_would_change(const std::string& text) {
  FaithfulnessCheck check;
  // The result is not needed, since `problem` alone tells a finding from a document that may be
  // rewritten.
  Json::sax_parse(text, &check, nlohmann::detail::input_format_t::json, false);
  return check.problem;
}

// Where a configuration file's JSON goes wrong, line and column counted in characters.
std::pair<std::string, std::string> json_error_place(std::string_view text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  // The parser counts bytes from 1, so `byte - 1` bytes lie before the fault. Zero is handled
  // apart because the subtraction would wrap, and the limit covers a fault reported just past the
  // end of the text.
  const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      // Continuation bytes (10xxxxxx) do not move the column. In {"é":x the x is byte 7, but the
      // six bytes before it are five characters, so the column is 6.
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {std::to_string(line), std::to_string(column)};
}

// The refusal of `kind` (kConfigSyntax, kRemovalSyntax) for a text the JSON parser rejected: the
// place when the parser names one, and the parser's own text.
common::Error json_syntax_refusal(InstallErrorKind kind, std::string_view text,
                                  const std::exception& e) {
  std::string line, column;
  // An exception of another type carries no position, and line and column then stay empty.
  if (const auto* parse = dynamic_cast<const Json::parse_error*>(&e))
    std::tie(line, column) = json_error_place(text, parse->byte);
  common::ErrorFields fields = {{"line", line}, {"column", column}, {"parser", e.what()}};
  if (kind == InstallErrorKind::kConfigSyntax) fields.insert(fields.begin(), {"format", "JSON"});
  return install_error(kind, std::move(fields));
}

common::Error not_faithful(common::ErrorFields fields) {
  return install_error(InstallErrorKind::kConfigNotFaithful, std::move(fields));
}

}  // namespace

std::string print_json_document(const Json& doc) {
  // Text outside ASCII is written as it is, and a byte sequence that is not UTF-8 is replaced
  // instead of making dump throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Missing, unreadable and malformed files all give nothing, so this suits questions about the
// entry but not a decision to overwrite the file.
std::optional<Json> read_json_file(const fs::path& path) {
  auto text = read_config_text(path);
  if (!text || text->missing) return std::nullopt;
  try {
    return common::parse_json(text->text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The merge; `access` says how the file is written, and `wider` receives, for an owner-only
// write, the permissions it took away.
common::Status merge_entry(const fs::path& path, Json entry, FileAccess access,
                           std::optional<unsigned>* wider) {
  // A bare file name has no parent and needs no folder made; a folder that already exists is no
  // error.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return install_error(InstallErrorKind::kConfigDirFailed,
                           {{"path", path.parent_path().string()}, {"detail", ec.message()}});
  }
  auto read = read_config_text(path);
  if (!read)
    return config_read_refusal(read.failure(), InstallErrorKind::kConfigUnreadable,
                               "读取原配置失败: ");
  Json doc = Json::object();
  // A blank file is treated as an empty document, but it does exist, so it is still backed up
  // before the write.
  const bool has_text = !read->missing && !common::utf8::is_blank(read->text);
  if (!read->missing) {
    if (has_text) {
      try {
        doc = common::parse_json(read->text);
      } catch (const std::exception& e) {
        return json_syntax_refusal(InstallErrorKind::kConfigSyntax, read->text, e);
      }
      if (auto why = rewrite_would_change(read->text)) return not_faithful(*why);
    }
  }
  // Has to come before the lookup below, because emplace throws on an array, string or number.
  if (!doc.is_object())
    return install_error(InstallErrorKind::kConfigRootNotObject, {{"path", path.string()}});
  auto found = doc.find("mcpServers");
  if (found == doc.end()) found = doc.emplace("mcpServers", Json::object()).first;
  if (!found->is_object())
    return install_error(InstallErrorKind::kServersNotObject, {{"path", path.string()}});
  // The file's own text outside the entry stays as it was written.
  std::optional<std::string> spliced =
      has_text ? json_text_with_member(read->text, "mcpServers", kServerKey, entry) : std::nullopt;
  (*found)[kServerKey] = std::move(entry);
  // The splice must read `entry` before the move into `doc` empties it. Without spliced text, as
  // for a missing or blank file, the whole document is printed.
  const std::string text = spliced ? *spliced : print_json_document(doc);
  // An owner-only file is written even unchanged: the write narrows what its mode allows.
  if (!read->missing && text == read->text && access != FileAccess::kOwnerOnly) {
    // Returning before the backup keeps an earlier one: merging the same entry twice would
    // otherwise replace it with text that already holds the entry.
    return common::ok_status();
  }
  // A backup of the change about to be made, never of one refused above.
  if (!read->missing) backup_config_text(path, read->text, access);
  // This branch writes through `wider`, so a caller asking for kOwnerOnly must pass a real
  // pointer; merge_json_mcp_value may pass null because it asks for kAsBefore.
  if (access == FileAccess::kOwnerOnly) {
    auto written = write_private_config_atomically(path, text);
    if (!written) return config_write_refusal(path.string(), written.failure());
    *wider = *written;
  } else if (auto st = write_config_atomically(path, text); !st) {
    return config_write_refusal(path.string(), st.failure());
  }
  return common::ok_status();
}

}  // namespace

common::Status merge_json_mcp_value(const fs::path& path, Json entry) {
  return merge_entry(path, std::move(entry), FileAccess::kAsBefore, nullptr);
}

common::Result<std::optional<unsigned>> merge_private_json_mcp_value(const fs::path& path,
                                                                     Json entry) {
  std::optional<unsigned> wider;
  if (auto st = merge_entry(path, std::move(entry), FileAccess::kOwnerOnly, &wider); !st)
    return st.failure();
  return wider;
}

common::Status remove_json_mcp_entry(const fs::path& path, FileAccess backup_access) {
  auto read = read_config_text(path);
  if (!read)
    return config_read_refusal(read.failure(), InstallErrorKind::kRemovalUnreadable,
                               "读取配置失败: ");
  // Nothing to remove counts as success, so a removal can be repeated.
  if (read->missing) return common::ok_status();
  try {
    (void)common::parse_json(read->text);
  } catch (const std::exception& e) {
    return json_syntax_refusal(InstallErrorKind::kRemovalSyntax, read->text, e);
  }
  if (auto why = rewrite_would_change(read->text)) return not_faithful(*why);
  // The file's own text outside the entry stays as it was written.
  const std::string text = json_text_without_member(read->text, "mcpServers", kServerKey);
  // With no change to the text, neither the file nor its earlier backup is touched.
  if (text == read->text) return common::ok_status();
  backup_config_text(path, read->text, backup_access);
  // `backup_access` governs the backup alone; the file itself keeps the mode it had.
  if (auto st = write_config_atomically(path, text); !st)
    return config_write_refusal(path.string(), st.failure(), "json_removal");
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

// Gives a firm answer when the file parses and a cautious one when it does not.
bool json_mcp_entry_may_remain(const fs::path& path) {
  if (is_json_mcp_installed(path)) return true;
  // The file parsed and holds no entry in object form, so the text search below is not needed.
  if (read_json_file(path)) return false;
  auto text = read_config_text(path);
  // Malformed text is searched for the key with its quotes, so a longer name containing it does
  // not match. A hit may be a mere value, hence "may remain".
  return text && !text->missing &&
         text->text.find(std::string("\"") + kServerKey + "\"") != std::string::npos;
}

}  // namespace mcp
