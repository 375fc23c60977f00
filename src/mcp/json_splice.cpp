#include "mcp/json_splice.h"

#include <vector>

#include "common/json_parse.h"

namespace mcp {
namespace {

using common::Json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// The end of the string that starts at `i` (its opening quote).
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// The end of the value that starts at `i`.
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return t.size();
  }
  while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

struct Member {
  std::string key;
  std::size_t key_begin = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

struct Object {
  std::size_t open = 0;   // its "{"
  std::size_t close = 0;  // its "}"
  std::vector<Member> members = {};
};

// The members of the object whose "{" stands at `open`.
Object object_at(std::string_view t, std::size_t open) {
  Object o{.open = open};
  std::size_t i = skip_space(t, open + 1);
  while (i < t.size() && t[i] != '}') {
    if (t[i] == ',') {
      i = skip_space(t, i + 1);
      continue;
    }
    Member m;
    m.key_begin = i;
    const std::size_t key_end = string_end(t, i);
    try {
      m.key = common::parse_json(t.substr(i, key_end - i)).get<std::string>();
    } catch (const std::exception&) {
    }
    i = skip_space(t, key_end);
    if (i < t.size() && t[i] == ':') i = skip_space(t, i + 1);
    m.value_begin = i;
    m.value_end = value_end(t, i);
    o.members.push_back(std::move(m));
    i = skip_space(t, m.value_end);
  }
  o.close = i;
  return o;
}

const Member* find_member(const Object& o, std::string_view key) {
  const Member* found = nullptr;
  for (const Member& m : o.members) {
    if (m.key == key) found = &m;  // the last one, as the parser keeps it
  }
  return found;
}

// The white space that begins the line holding `pos`.
std::string line_indent(std::string_view t, std::size_t pos) {
  std::size_t start = t.rfind('\n', pos);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = start;
  while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) ++end;
  return std::string(t.substr(start, end - start));
}

// One step of indentation as the file uses it: a member's indent beyond its object's line, or
// two spaces when the file shows none.
std::string indent_step(std::string_view t, const Object& top) {
  for (const Member& m : top.members) {
    const std::string outer = line_indent(t, top.open);
    const std::string inner = line_indent(t, m.key_begin);
    if (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0) {
      return inner.substr(outer.size());
    }
  }
  return "  ";
}

// `value` printed as the file would hold it at `indent`: pretty with the file's step, its inner
// lines indented under the member, or on one line when the file's members are on one line.
std::string printed(const Json& value, const std::string& indent, const std::string& step,
                    bool one_line) {
  if (one_line) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  const bool tabs = !step.empty() && step[0] == '\t';
  const std::string body = value.dump(static_cast<int>(step.size()), tabs ? '\t' : ' ', false,
                                      Json::error_handler_t::replace);
  std::string out;
  for (char c : body) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Whether the object is written on one line.
bool on_one_line(std::string_view t, const Object& o) {
  return t.substr(o.open, o.close - o.open).find('\n') == std::string_view::npos;
}

// The text with a member added at the end of the object `o`.
std::string with_new_member(std::string_view t, const Object& o, const std::string& step,
                            std::string_view key, const Json& value) {
  const bool one_line = on_one_line(t, o) && !o.members.empty();
  std::string indent;
  if (!o.members.empty()) {
    indent = line_indent(t, o.members.back().key_begin);
  } else {
    indent = line_indent(t, o.open) + step;
  }
  const std::string member = Json(std::string(key)).dump() + ": " +
                             printed(value, indent, step, one_line);
  std::string out(t);
  if (o.members.empty()) {
    // "{}" or "{ }": the member on a line of its own, the brace on the object's own indent.
    const std::string inner = on_one_line(t, o)
                                  ? "\n" + indent + member + "\n" + line_indent(t, o.open)
                                  : "\n" + indent + member + "\n" + line_indent(t, o.close);
    out.replace(o.open + 1, o.close - o.open - 1, inner);
    return out;
  }
  const std::size_t after = o.members.back().value_end;
  out.insert(after, one_line ? ", " + member : ",\n" + indent + member);
  return out;
}

}  // namespace

std::optional<std::string> json_text_with_member(std::string_view text, std::string_view parent,
                                                 std::string_view key, const Json& value) {
  const std::size_t open = skip_space(text, 0);
  if (open >= text.size() || text[open] != '{') return std::nullopt;
  const Object top = object_at(text, open);
  const std::string step = indent_step(text, top);
  const Member* p = find_member(top, parent);
  if (p == nullptr) {
    return with_new_member(text, top, step, parent, Json::object({{std::string(key), value}}));
  }
  if (text[p->value_begin] != '{') return std::nullopt;
  const Object servers = object_at(text, p->value_begin);
  if (const Member* m = find_member(servers, key)) {
    std::string out(text);
    const std::string indent = line_indent(text, m->key_begin);
    out.replace(m->value_begin, m->value_end - m->value_begin,
                printed(value, indent, step, on_one_line(text, servers) && !servers.members.empty()));
    return out;
  }
  return with_new_member(text, servers, step, key, value);
}

std::string json_text_without_member(std::string_view text, std::string_view parent,
                                     std::string_view key) {
  const std::size_t open = skip_space(text, 0);
  if (open >= text.size() || text[open] != '{') return std::string(text);
  const Object top = object_at(text, open);
  const Member* p = find_member(top, parent);
  if (p == nullptr || text[p->value_begin] != '{') return std::string(text);
  const Object servers = object_at(text, p->value_begin);
  std::string out(text);
  // Every member of that name goes, the last first so that the earlier places hold.
  for (std::size_t n = servers.members.size(); n-- > 0;) {
    const Member& m = servers.members[n];
    if (m.key != key) continue;
    std::size_t from = m.key_begin;
    std::size_t to = m.value_end;
    if (n > 0) {
      from = servers.members[n - 1].value_end;  // the comma before it and the space between
    } else if (servers.members.size() > 1) {
      to = servers.members[1].key_begin;  // the comma after it and the space up to the next
    } else {
      // The only member: the object keeps the white space before its closing brace.
      from = servers.open + 1;
      to = servers.close;
      out.replace(from, to - from, "");
      continue;
    }
    out.replace(from, to - from, "");
  }
  return out;
}

}  // namespace mcp
