// A failure is handed up whole: a caller adds its words with `with_words`, which keeps the kind
// and fields, and never makes a new error out of the failure's text (`Error{x.error()}`,
// `Error{"…: " + x.error()}`, a reply rejected with `x.error()`), which drops them. This reads
// every source file of the core and of its tests and rejects each such place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The text with comments blanked (kept the same length, newlines kept), so that a comment that
// names the rule is not read as a breach of it and line numbers stay.
std::string without_comments(const std::string& s) {
  std::string out = s;
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '"' || c == '\'') {
      // A raw string literal R"tag( … )tag".
      if (c == '"' && i > 0 && out[i - 1] == 'R') {
        const std::size_t open = out.find('(', i);
        if (open == std::string::npos) return out;
        const std::string close = ")" + out.substr(i + 1, open - i - 1) + "\"";
        const std::size_t end = out.find(close, open);
        if (end == std::string::npos) return out;
        i = end + close.size();
        continue;
      }
      for (++i; i < out.size() && out[i] != c; ++i)
        if (out[i] == '\\') ++i;
      ++i;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      for (; i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/'); ++i)
        if (out[i] != '\n') out[i] = ' ';
      if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

// The index just past the bracket that closes the one at `open`, skipping literals; npos when
// it is never closed.
std::size_t past_close(const std::string& s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      for (++i; i < s.size() && s[i] != c; ++i)
        if (s[i] == '\\') ++i;
    } else if (c == '{' || c == '(' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ')' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `text` names the variable `name` (not a member or call of that name).
bool names_word(const std::string& text, const std::string& name) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (at > 0 && (is_word(text[at - 1]) || text[at - 1] == '.')) continue;
    if (after < text.size() && (is_word(text[after]) || text[after] == '(')) continue;
    return true;
  }
  return false;
}

int line_of(const std::string& s, std::size_t at) {
  return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(at), '\n'));
}

// The names given a failure's text in this file (`std::string why = x.error();`,
// `std::string msg = "…" + x.error();`).
std::set<std::string> texts_of_failures(const std::string& s) {
  static const std::regex kGiven(
      R"(std::string(?:_view)?\s+([A-Za-z_]\w*)\s*=\s*[^;]*\.error\(\)[^;]*;)");
  std::set<std::string> out;
  for (std::sregex_iterator it(s.begin(), s.end(), kGiven), end; it != end; ++it)
    out.insert((*it)[1].str());
  return out;
}

// The rule's breaches in one file's text, as "file:line: what".
std::vector<std::string> breaches(const std::string& file, const std::string& source) {
  const std::string s = without_comments(source);
  std::vector<std::string> found;
  // Each breach reads a failure's text.
  if (s.find(".error()") == std::string::npos) return found;
  const std::set<std::string> given = texts_of_failures(s);
  for (std::size_t at = s.find("Error"); at != std::string::npos; at = s.find("Error", at + 1)) {
    if (at > 0 && is_word(s[at - 1])) continue;
    std::size_t open = at + 5;
    while (open < s.size() && (s[open] == ' ' || s[open] == '\n')) ++open;
    if (open >= s.size() || s[open] != '{') continue;
    const std::size_t close = past_close(s, open);
    if (close == std::string::npos) continue;
    const std::string inner = s.substr(open + 1, close - open - 2);
    const std::string where = file + ":" + std::to_string(line_of(s, open)) + ": ";
    if (inner.find(".error()") != std::string::npos) {
      found.push_back(where + "an error made from a failure's text");
      continue;
    }
    for (const std::string& name : given) {
      if (names_word(inner, name)) {
        found.push_back(where + "an error made from `" + name + "`, a failure's text");
        break;
      }
    }
  }
  static const std::regex kRejected(R"(\breject\s*\(\s*[\w.\->]*\.error\(\)\s*\))");
  for (std::sregex_iterator it(s.begin(), s.end(), kRejected), end; it != end; ++it) {
    found.push_back(file + ":" +
                    std::to_string(line_of(s, static_cast<std::size_t>(it->position()))) +
                    ": a reply rejected with a failure's text alone");
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FailureKept, no_source_file_of_the_core_or_its_tests_remakes_an_error_from_its_text) {
  const fs::path root = fs::path(VT_SOURCE_DIR);
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const char* dir : {"src", "tests"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string name = fs::relative(entry.path(), root).generic_string();
      // This file's own cases are breaches on purpose.
      if (name == "tests/common/failure_kept_test.cpp") continue;
      ++files;
      const auto more = breaches(name, read_file(entry.path()));
      found.insert(found.end(), more.begin(), more.end());
    }
  }
  EXPECT_GT(files, 200u);
  std::string list;
  for (const auto& f : found) list += f + "\n";
  EXPECT_TRUE(found.empty()) << list;
}

TEST(FailureKept, each_way_of_dropping_a_kind_is_found) {
  struct Case {
    const char* source;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"if (!r) return common::Error{r.error()};",
       {"x.cpp:1: an error made from a failure's text"}},
      {"return Error{\"读取失败: \" + st.error()};",
       {"x.cpp:1: an error made from a failure's text"}},
      {"return common::Error{\n    label(x) +\n    row.error()};",
       {"x.cpp:1: an error made from a failure's text"}},
      {"return common::Error{mask(r.error(), key)};",
       {"x.cpp:1: an error made from a failure's text"}},
      {"std::string msg = \"启动失败: \" + spawned.error();\nreturn common::Error{std::move(msg)};",
       {"x.cpp:2: an error made from `msg`, a failure's text"}},
      {"reply.reject(text.error());", {"x.cpp:1: a reply rejected with a failure's text alone"}},
      // What keeps the kind, and errors made from other texts.
      {"if (!r) return r.failure();", {}},
      {"return common::with_words(\"读取失败: \", st.failure());", {}},
      {"reply.reject(text.failure());", {}},
      {"return common::Error{\"文件不存在: \" + path};", {}},
      {"return updater_error(Kind::kUnpackFailed, {{\"detail\", x.error()}});", {}},
      {"// never write common::Error{x.error()}\nreturn x.failure();", {}},
      {"/* Error{x.error()} */ return x.failure();", {}},
      {"std::string msg = r.error();\nreturn common::Error{message_of(other)};", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(breaches("x.cpp", c.source), c.want) << c.source;
}

}  // namespace
