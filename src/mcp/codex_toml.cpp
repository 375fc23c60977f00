#include "mcp/codex_toml.h"

#include <toml++/toml.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "mcp/install_errors.h"

#include "common/text.h"
#include "mcp/entries.h"
#include "mcp/invocation.h"

namespace mcp {
namespace {

// Whose text a parse reads: the user's file, or the text this system made to replace it.
enum class Whose { kUsers, kGenerated };

// The refusal of a text this system made for the client that failed its own check.
common::Error generated_invalid(std::string check, std::string detail = {}) {
  common::ErrorFields fields = {{"check", std::move(check)}};
  if (!detail.empty()) fields.emplace_back("detail", std::move(detail));
  return install_error(InstallErrorKind::kGeneratedConfigInvalid, std::move(fields));
}

common::Result<toml::table> parse(std::string_view text, Whose whose) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The user's file is named by its line; the system's own text by the parser's words.
    if (whose == Whose::kUsers)
      return install_error(InstallErrorKind::kConfigSyntax,
                           {{"format", "TOML"},
                            {"line", std::to_string(e.source().begin.line)},
                            {"column", std::to_string(e.source().begin.column)},
                            {"parser", std::string(e.description())}});
    return generated_invalid("parse", std::string(e.description()));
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

// One line of the file as written: its text, its own line ending ("\n", "\r\n" or none at the
// end), its number, and whether it goes on a statement begun above (it starts inside a
// multi-line string or inside an array or inline table still open), so that it is text, not a
// header or a key of its own.
struct SourceLine {
  std::string_view body, ending;
  std::size_t number = 0;
  bool continues = false;
};

// Where a run of `q` quotes (three or more, at `i`) closes a multi-line string: the last three
// of at most five quotes end it, the others belong to its text.
std::size_t after_closing_quotes(std::string_view text, std::size_t i, char q) {
  std::size_t run = 0;
  while (i + run < text.size() && text[i + run] == q && run < 5) ++run;
  return i + run;
}

// The file's lines, with what TOML makes of their starts: strings (basic and literal, on one
// line or several), comments and the brackets of values are followed, so that a line inside a
// multi-line string or a multi-line array is known for what it is. The text is one that parses.
std::vector<SourceLine> source_lines(std::string_view text) {
  std::vector<SourceLine> lines;
  enum class In { kNothing, kMultiBasic, kMultiLiteral } in = In::kNothing;
  int depth = 0;  // arrays and inline tables of values still open
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    SourceLine line;
    line.number = lines.size() + 1;
    line.continues = in != In::kNothing || depth > 0;
    line.body = text.substr(start, end - start);
    if (!line.body.empty() && line.body.back() == '\r') line.body.remove_suffix(1);
    line.ending =
        text.substr(start + line.body.size(),
                    (nl == std::string_view::npos ? end : nl + 1) - start - line.body.size());
    std::string_view b = line.body;
    const std::string_view trimmed = common::utf8::trim(b);
    const bool header = !line.continues && !trimmed.empty() && trimmed.front() == '[';
    for (std::size_t i = 0; i < b.size();) {
      const char c = b[i];
      if (in == In::kMultiBasic) {
        if (c == '\\') {
          i += 2;
        } else if (b.substr(i, 3) == "\"\"\"") {
          i = after_closing_quotes(b, i, '"');
          in = In::kNothing;
        } else {
          ++i;
        }
        continue;
      }
      if (in == In::kMultiLiteral) {
        if (b.substr(i, 3) == "'''") {
          i = after_closing_quotes(b, i, '\'');
          in = In::kNothing;
        } else {
          ++i;
        }
        continue;
      }
      if (c == '#') break;
      if (c == '"' || c == '\'') {
        if (b.substr(i, 3) == std::string(3, c)) {
          in = c == '"' ? In::kMultiBasic : In::kMultiLiteral;
          i += 3;
          continue;
        }
        for (++i; i < b.size() && b[i] != c; ++i)
          if (c == '"' && b[i] == '\\') ++i;
        ++i;
        continue;
      }
      if (!header && (c == '[' || c == '{')) ++depth;
      if (!header && (c == ']' || c == '}') && depth > 0) --depth;
      ++i;
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The refusal of the user's line `number` for `problem` (with the parser's text as `detail`).
common::Error line_refusal(std::size_t number, std::string problem, std::string detail = {}) {
  common::ErrorFields fields = {{"line", std::to_string(number)}, {"problem", std::move(problem)}};
  if (!detail.empty()) fields.emplace_back("detail", std::move(detail));
  return install_error(InstallErrorKind::kConfigLineRefused, std::move(fields));
}

// A text edited line by line: the kept lines with their own endings, and for each line of the
// new text the number of the user's line it is (0 for a line this system adds).
struct Edited {
  std::string text;
  std::vector<std::size_t> user_line_of;  // index: line of the new text, from 0
  std::string ending = "\n";              // the file's own line ending, for added lines
};

// The text without the server's tables and keys, whichever way they are written: its tables
// and sub-tables (a comment after the header included), its entry as an inline table or as
// dotted keys inside [mcp_servers], or as dotted keys at the top, with the lines their values
// go on over. Every other line stays as it is, with its line ending. `want_room`: the server's
// table will be added, which an inline mcp_servers forbids.
common::Result<Edited> without_server(std::string_view text, bool want_room) {
  Edited out;
  const std::vector<SourceLine> lines = source_lines(text);
  if (!lines.empty() && lines.front().ending == "\r\n") out.ending = "\r\n";
  std::vector<std::string> table;  // the table the lines below belong to
  bool inside_ours = false;
  bool keep_statement = true;  // the decision for the statement the next continuation goes on
  for (const auto& line : lines) {
    bool keep = true;
    if (line.continues) {
      keep = keep_statement;
    } else if (auto header = header_of(line.body)) {
      table = *header;
      inside_ours = names_ours(table);
      keep = !inside_ours;
    } else if (inside_ours) {
      keep = false;
    } else {
      std::string_view t = common::utf8::trim(line.body);
      std::size_t pos = 0;
      if (!t.empty() && t.front() != '#') {
        if (auto key = read_key(t, pos); key && pos < t.size() && t[pos] == '=') {
          std::vector<std::string> full = table;
          full.insert(full.end(), key->begin(), key->end());
          std::string_view value = common::utf8::trim(t.substr(pos + 1));
          if (full.size() == 1 && full[0] == "mcp_servers" && !value.empty() &&
              value.front() == '{' &&
              (want_room || value.find(kServerKey) != std::string_view::npos))
            return line_refusal(line.number, "inline_servers");
          keep = !names_ours(full);
        }
      }
    }
    if (!line.continues) keep_statement = keep;
    if (!keep) continue;
    out.text.append(line.body);
    out.text.append(line.ending);
    out.user_line_of.push_back(line.number);
  }
  return out;
}

// The text without the line endings at its end ("\n" and "\r\n" alike).
std::string without_trailing_line_feeds(std::string s) {
  while (!s.empty() && s.back() == '\n') {
    s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
  }
  return s;
}

// `text` (lines ended by "\n") with `ending` at the end of each line.
std::string with_endings(std::string_view text, const std::string& ending) {
  if (ending == "\n") return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += ending;
    else
      out += c;
  }
  return out;
}

// The user's line a place of the new text stands for, or 0 when it is a line this system wrote.
std::size_t user_line_at(const Edited& e, const toml::source_region& where) {
  const std::size_t i = where.begin.line;
  return i >= 1 && i <= e.user_line_of.size() ? e.user_line_of[i - 1] : 0;
}

// The first key whose value the edit would change (in the old document, the new one, or
// both), as a line of the user's file; 0 when it cannot be named.
std::size_t first_changed_line(const toml::table& before, const toml::table& after,
                               const Edited& e) {
  for (auto&& [key, value] : before) {
    const toml::node* other = after.get(key.str());
    if (other == nullptr) return value.source().begin.line;
    if (toml::node_view<const toml::node>{&value} == toml::node_view<const toml::node>{other})
      continue;
    if (value.is_table() && other->is_table())
      if (auto n = first_changed_line(*value.as_table(), *other->as_table(), e)) return n;
    return value.source().begin.line;
  }
  for (auto&& [key, value] : after)
    if (before.get(key.str()) == nullptr) return user_line_at(e, value.source());
  return 0;
}

// The refusal of an edit that went wrong on one of the user's lines: that line, when it can be
// named, else the check's own refusal (`check`, with the parser's text as `detail`).
common::Error refusal(std::size_t user_line_number, std::string problem, std::string check,
                      std::string detail = {}) {
  if (user_line_number == 0) return generated_invalid(std::move(check), std::move(detail));
  return line_refusal(user_line_number, std::move(problem), std::move(detail));
}

// The edit checked by parsing: the user's lines that are kept must parse, no longer hold the
// server's entry and give every other key its old value; the new text must then parse and hold
// the server's table (`want_table`) or not. A refusal names the user's line where it can.
common::Result<std::string> checked(std::string_view old_text, const Edited& edit,
                                    std::string new_text, bool want_table) {
  auto old_doc = parse(old_text, Whose::kUsers);
  if (!old_doc) return old_doc.failure();
  toml::table kept;
  try {
    kept = toml::parse(edit.text);
  } catch (const toml::parse_error& e) {
    return refusal(user_line_at(edit, e.source()), "kept_unparsable", "parse", e.what());
  }
  if (const toml::node* left = kept["mcp_servers"][kServerKey].node())
    return refusal(user_line_at(edit, left->source()), "unknown_form", "table_left");
  take_ours(*old_doc);
  take_ours(kept);  // an [mcp_servers] left empty counts as none, as on the old side
  if (!(*old_doc == kept))
    return refusal(first_changed_line(*old_doc, kept, edit), "would_change", "others_changed");
  auto new_doc = parse(new_text, Whose::kGenerated);
  if (!new_doc) return new_doc.failure();
  const bool has_table = take_ours(*new_doc);
  if (want_table && !has_table) return generated_invalid("table_missing");
  if (!want_table && has_table) return generated_invalid("table_left");
  if (!(*new_doc == kept)) return generated_invalid("others_changed");
  return new_text;
}

}  // namespace

common::Result<std::string> codex_text_with_table(std::string_view old_text,
                                                  std::string_view table) {
  if (auto old_doc = parse(old_text, Whose::kUsers); !old_doc) return old_doc.failure();
  auto filtered = without_server(old_text, true);
  if (!filtered) return filtered.failure();
  const std::string& eol = filtered->ending;
  std::string kept = without_trailing_line_feeds(filtered->text);
  std::string text =
      kept.empty() ? with_endings(table, eol) : kept + eol + eol + with_endings(table, eol);
  return checked(old_text, *filtered, std::move(text), true);
}

common::Result<std::string> codex_text_without_table(std::string_view old_text) {
  if (auto old_doc = parse(old_text, Whose::kUsers); !old_doc) return old_doc.failure();
  auto filtered = without_server(old_text, false);
  if (!filtered) return filtered.failure();
  std::string kept = without_trailing_line_feeds(filtered->text);
  if (!kept.empty()) kept += filtered->ending;
  return checked(old_text, *filtered, std::move(kept), false);
}

}  // namespace mcp
