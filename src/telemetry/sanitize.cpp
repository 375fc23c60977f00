/*
 * Rewrites free text and JSON so that secrets, paths, addresses, names and quoted document text
 * give way to placeholders. Both public sanitisers load the session's secrets and pass them to
 * sanitize_text, which for JSON runs on each string that sanitize_json reaches. It is a fixed
 * chain, each step working on the text the one before returned, so the order matters: exact
 * secrets go before patterns, paths before names, and the cut to length comes last. The replacing
 * helpers that keep a pos use it to mark how far the input is already written out, and append the
 * tail at the end.
 */
#include "telemetry/sanitize.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

#include "auth/account.h"
#include "common/text_fold.h"
#include "common/utf8.h"
#include "telemetry/name_forms.h"

namespace telemetry {
namespace {

bool is_run_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}
// The ASCII ranges are spelt out, so the answer does not hang on the locale and no byte of a
// multi-byte UTF-8 character passes.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Prefixes of secrets: OpenAI-style provider keys, the service's administrator keys and its
// refresh tokens.
struct TokenRule {
  std::string_view marker;
  std::string_view replacement;
};
// The rules run in this order, each over the text the one before left. In "Bearer sk-abcdef" the
// first rule takes the whole run sk-abcdef, so the sk- rule finds nothing more there.
constexpr TokenRule kTokenRules[] = {
    {"Bearer ", "Bearer [REDACTED]"},
    {"bearer ", "Bearer [REDACTED]"},
    {"sk-", "[REDACTED_API_KEY]"},
    {"vtadmk_", "[REDACTED_ADMIN_KEY]"},
    {"vtrft_", "[REDACTED_REFRESH_TOKEN]"},
    // Other providers' key shapes: Google, GitHub, AWS access keys, Slack, GitLab.
    {"AIzaSy", "[REDACTED_API_KEY]"},
    {"ghp_", "[REDACTED_API_KEY]"},
    {"gho_", "[REDACTED_API_KEY]"},
    {"ghu_", "[REDACTED_API_KEY]"},
    {"ghs_", "[REDACTED_API_KEY]"},
    {"ghr_", "[REDACTED_API_KEY]"},
    {"github_pat_", "[REDACTED_API_KEY]"},
    {"AKIA", "[REDACTED_API_KEY]"},
    {"ASIA", "[REDACTED_API_KEY]"},
    {"xoxb-", "[REDACTED_API_KEY]"},
    {"xoxp-", "[REDACTED_API_KEY]"},
    {"glpat-", "[REDACTED_API_KEY]"},
    // The MCP server's bearer token and signed session tokens (JWT).
    {"pm_mcp_", "[REDACTED_TOKEN]"},
    {"eyJ", "[REDACTED_TOKEN]"},
};

// Each rule rebuilds the text in one pass: it finds the marker, measures the run of key characters
// behind it, then writes either the replacement or the marker itself.
std::string redact_tokens(const std::string& in) {
  std::string text = in;
  for (const auto& rule : kTokenRules) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      auto hit = text.find(rule.marker, pos);
      if (hit == std::string::npos) break;
      std::size_t run = hit + rule.marker.size();
      std::size_t end = run;
      while (end < text.size() && is_run_char(text[end])) ++end;
      // At least six run characters must follow the marker, so short ordinary words survive: in
      // task-list the marker sk- is followed by only the four letters of list, and the text stays.
      if (end - run > 5) {
        out.append(text, pos, hit - pos);
        out += rule.replacement;
        pos = end;
      } else {
        // Only the marker is copied and the search resumes right behind it, so a marker inside the
        // rejected run is still found.
        out.append(text, pos, run - pos);
        pos = run;
      }
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

bool is_email_local(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_email_domain(char c) { return is_alnum(c) || c == '.' || c == '-'; }

// name@host.tld → "<EMAIL>".
std::string redact_emails(const std::string& text) {
  std::string out;
  std::size_t pos = 0;  // copied up to here
  std::size_t scan = 0;
  for (;;) {
    auto at = text.find('@', scan);
    if (at == std::string::npos) break;
    // The local part grows leftwards from the @ but not past pos, since what lies before pos is
    // already written out.
    std::size_t b = at;
    while (b > pos && is_email_local(text[b - 1])) --b;
    // The domain grows to the right and then gives back trailing dots and hyphens, so a full stop
    // that ends the sentence is kept.
    std::size_t e = at + 1;
    while (e < text.size() && is_email_domain(text[e])) ++e;
    while (e > at + 1 && (text[e - 1] == '.' || text[e - 1] == '-')) --e;
    std::string_view domain(text.data() + at + 1, e - at - 1);
    auto dot = domain.rfind('.');
    bool ok = b < at && dot != std::string_view::npos && dot > 0 && domain.size() - dot - 1 >= 2;
    if (ok) {
      for (std::size_t i = dot + 1; i < domain.size(); ++i) ok = ok && is_letter(domain[i]);
    }
    if (ok) {
      out.append(text, pos, b - pos);
      out += "<EMAIL>";
      pos = e;
      scan = e;
    } else {
      // Only the search moves on; pos stays, so the text passed over is copied with the next match
      // or at the end.
      scan = at + 1;
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Replaces what stands between an opening title mark and the first closing one after it, keeping
// the marks. An opening mark that is never closed leaves the rest of the text as it is.
std::string redact_titles(const std::string& text) {
  static const std::string open = "《", close = "》";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto o = text.find(open, pos);
    if (o == std::string::npos) break;
    auto c = text.find(close, o + open.size());
    if (c == std::string::npos) break;
    out.append(text, pos, o - pos);
    out += "《<DOC>》";
    pos = c + close.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool is_unicode_space(std::uint32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_stop_ascii(char c) {
  switch (c) {
    case '"': case '\'': case ')': case ',': case ';': case '>': case ']': case '`': case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// The end of a path starting at `from`: the first stop character or the end of the text.
std::size_t path_end(const std::string& text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (is_stop_ascii(static_cast<char>(c)) || is_unicode_space(c)) return i;
      ++i;
      continue;
    }
    std::size_t j = i;
    std::int32_t cp = common::utf8::next(text, j);
    // Bytes that do not decode give a negative value and count as part of the path.
    if (cp >= 0 && is_unicode_space(static_cast<std::uint32_t>(cp))) return i;
    // The index moves by at least one byte even if the decoder did not advance, or the loop would
    // not end.
    i = j > i ? j : i + 1;
  }
  return i;
}

// An extension that is present but empty keeps its dot: "/tmp/a." becomes "<LOCAL_PATH.>", while
// "/tmp/a" becomes "<LOCAL_PATH>".
std::string placeholder(const std::optional<std::string>& ext) {
  if (!ext) return "<LOCAL_PATH>";
  return "<LOCAL_PATH." + common::ascii_lower(*ext) + ">";
}

// The extension survives into the output, so it may be no more than eight ASCII letters and
// digits; anything longer or stranger could be part of a file's name.
bool usable_ext(const std::string& e, bool allow_empty) {
  if (e.size() > 8 || (!allow_empty && e.empty())) return false;
  for (char c : e)
    if (!is_alnum(c)) return false;
  return true;
}

// Looks only at the last path component, so a dot in a folder name does not count.
// "/tmp/report.PDF" gives "PDF", lowered later by placeholder; "/tmp/.profile" gives none, as its
// dot comes first.
std::optional<std::string> local_path_ext(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(last.substr(dot + 1));
  if (!usable_ext(ext, true)) return std::nullopt;
  return ext;
}

// Accepts both kinds of slash. Unlike local_path_ext it treats an empty extension as none, so
// "C:\a." becomes "<LOCAL_PATH>".
std::optional<std::string> drive_path_ext(std::string_view path) {
  if (path.find('.') == std::string_view::npos) return std::nullopt;
  auto cut = path.find_last_of("./\\");
  std::string ext(path.substr(cut + 1));
  if (!usable_ext(ext, false)) return std::nullopt;
  return ext;
}

std::vector<std::string> local_prefixes() {
  std::vector<std::string> p = {"/Users/", "/home/", "/Volumes/", "/private/var/", "/var/folders/"};
  // The temporary folders and the other places where user files live on Linux.
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/' && t[1] != '\0') {
    // The closing slash makes the prefix match a whole folder name: "/scratch/t" must not match
    // "/scratch/tools". A TMPDIR of "/" alone is refused above, since it would make every slash
    // the start of a path.
    std::string tmp = t;
    if (tmp.back() != '/') tmp += '/';
    p.push_back(tmp);
  }
  for (const char* extra : {"/var/tmp/", "/tmp/", "/run/media/", "/media/", "/mnt/", "/root/",
                            "/srv/", "~/"})
    p.push_back(extra);
  return p;
}

// One pass over the text, each path replaced from the earliest prefix it starts with, so that a
// path holding another prefix further in ("/tmp/x/home/a.txt") is one placeholder, never a
// placeholder inside another ("<LOCAL_PATH.txt>>").
std::string redact_local_paths(std::string text) {
  const std::vector<std::string> prefixes = local_prefixes();
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = std::string::npos;
    // npos is the largest size_t, so a prefix that does not occur never wins the minimum.
    for (const auto& prefix : prefixes) hit = std::min(hit, text.find(prefix, pos));
    if (hit == std::string::npos) break;
    std::size_t end = path_end(text, hit);
    out.append(text, pos, hit - pos);
    out += placeholder(local_path_ext(std::string_view(text).substr(hit, end - hit)));
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string redact_drive_paths(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_letter(text[i]) && i + 2 < text.size() && text[i + 1] == ':' &&
        (text[i + 2] == '\\' || text[i + 2] == '/')) {
      // The scan can start at the drive letter because the colon is not among the stop characters
      // of path_end.
      std::size_t end = path_end(text, i);
      out += placeholder(drive_path_ext(std::string_view(text).substr(i, end - i)));
      i = end;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

// The searched string must not be empty: find would then hit at pos each time and the loop would
// not end. session_secrets meets this by dropping short values.
std::string replace_all(const std::string& text, const std::string& what, const std::string& with) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto hit = text.find(what, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    pos = hit + what.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes
// and counts as one.
std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Turns the lists into needles for redact_name_forms, trimmed and with a least length, as very
// short names would match ordinary text. Needles of equal length keep the order in which they are
// added here, so a text that is both a project's name and a person's becomes "<CASE>".
std::string redact_names(const std::string& text, const SensitiveNames& names) {
  std::vector<NameNeedle> needles;
  auto add = [&](const std::string& n, const char* placeholder, std::size_t min_chars) {
    std::string t(common::utf8::trim(n));
    if (char_count(t) >= min_chars) needles.push_back({t, placeholder, true});
  };
  for (const auto& n : names.cases) add(n, "<CASE>", 3);
  for (const auto& n : names.docs) add(n, "<DOC>", 3);
  for (const auto& n : names.entries) add(n, "<REDACTED>", 2);
  for (const auto& n : names.people) {
    // The full name is added beside its parts; being longer it is matched first, so a name written
    // out in full becomes one placeholder, not one for each word.
    add(n, "<NAME>", 2);
    for (const auto& part : person_name_parts(n)) add(part, "<NAME>", 2);
  }
  return redact_name_forms(text, std::move(needles));
}

// Where a quotation, a bracket, a clause or a line of a failure's text ends.
bool is_stretch_mark(std::uint32_t cp) {
  static constexpr std::u32string_view kMarks =
      U"\"'()[]{}<>:;,\n\r\t|"
      U"\u201C\u201D\u2018\u2019\u201E\u201A\u00AB\u00BB\u2039\u203A\u300C\u300D\u300E"
      U"\u300F\uFF08\uFF09\u3010\u3011\uFF1A\uFF1B\uFF0C\u3002\uFF01\uFF1F\u3001";
  return kMarks.find(static_cast<char32_t>(cp)) != std::u32string_view::npos;
}

// Shorter pieces are not looked up, since a few characters could stand in a document by chance.
constexpr std::size_t kStretchMinChars = 8;
// Bounds the calls of holds_text for one text, each of which may be a database query.
constexpr std::size_t kStretchesLooked = 16;

// Stretches of the text between quotation marks, brackets, colons, commas and line ends that
// stand in the project's own documents become "<TEXT>": a failure's text may quote a page.
std::string redact_document_text(const std::string& text,
                                 const std::function<bool(const std::string&)>& holds_text) {
  struct Stretch {
    std::size_t begin, end;  // bytes
  };
  std::vector<Stretch> stretches;
  std::size_t start = 0;
  // Ends the current stretch at a byte offset and keeps it only if, once trimmed, it is long
  // enough and has a word in it.
  auto close = [&](std::size_t end) {
    std::string_view piece(text.data() + start, end - start);
    std::string_view trimmed = common::utf8::trim(piece);
    if (char_count(std::string(trimmed)) >= kStretchMinChars && common::has_word(trimmed)) {
      // The trimmed view points into piece, so the pointer difference is the number of blank bytes
      // dropped in front. With start at 7 and two blanks, b is 9.
      const std::size_t b = start + static_cast<std::size_t>(trimmed.data() - piece.data());
      stretches.push_back({b, b + trimmed.size()});
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::int32_t cp = common::utf8::next(text, i);
    if (cp >= 0 && is_stretch_mark(static_cast<std::uint32_t>(cp))) {
      // The stretch ends before the mark and the next begins after it, so the marks themselves
      // stay in the output.
      close(at);
      start = i;
    }
  }
  close(text.size());
  // The longest are looked up first, and only so many.
  std::vector<std::size_t> order(stretches.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indexes are sorted rather than the stretches, which must stay in text order for the rebuilding
  // loop below.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return stretches[a].end - stretches[a].begin > stretches[b].end - stretches[b].begin;
  });
  std::vector<bool> found(stretches.size(), false);
  for (std::size_t k = 0; k < order.size() && k < kStretchesLooked; ++k) {
    const Stretch& s = stretches[order[k]];
    found[order[k]] = holds_text(text.substr(s.begin, s.end - s.begin));
  }
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (!found[i]) continue;
    out.append(text, pos, stretches[i].begin - pos);
    out += "<TEXT>";
    pos = stretches[i].end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Cuts just before the first byte of the character that is one too many, so no UTF-8 character is
// split. The ellipsis comes on top of the limit: "abcd" with a limit of 3 gives "abc…", while
// "abc" is returned unchanged.
std::string cut_chars(const std::string& s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == max) return s.substr(0, i) + "…";
      ++count;
    }
  }
  return s;
}

bool secret_key(const std::string& key) {
  const std::string k = common::ascii_lower(key);
  if (k.find("api_key") != std::string::npos || k.find("secret") != std::string::npos ||
      k.find("password") != std::string::npos || k.find("passwd") != std::string::npos ||
      k.find("apikey") != std::string::npos || k.find("cookie") != std::string::npos)
    return true;
  // Counters must stay readable: access_token is secret, input_tokens is not.
  return k.find("token") != std::string::npos && k.find("tokens") == std::string::npos;
}

// The session's own secrets, wherever they appear in the text.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) text = replace_all(text, secret, "[REDACTED_TOKEN]");
  return text;
}

bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

bool secret_word(const std::string& word) {
  const std::string k = common::ascii_lower(word);
  // These short words must match whole, because they also occur inside harmless ones such as
  // "passed" and "author".
  if (k == "pwd" || k == "pass" || k == "auth") return true;
  for (const char* part : {"password", "passwd", "secret", "api_key", "apikey", "api-key", "cookie",
                           "credential", "private_key", "authorization"})
    if (k.find(part) != std::string::npos) return true;
  return k.find("token") != std::string::npos && k.find("tokens") == std::string::npos;
}

// Where a header value that begins at `v` ends: a cookie's "name=value" pairs joined by ";",
// or an authorization's scheme, its credentials and further ", name=value" parameters. What
// follows on the line after the value is not part of it.
std::size_t header_value_end(const std::string& text, std::size_t v, bool cookie) {
  // Finds the end of a token. With equals false an "=" ends it, as for a name; with true it
  // belongs to it, as in a value padded like "abc==".
  auto token_end = [&](std::size_t i, bool equals) {
    while (i < text.size()) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == ',' || c == '"' ||
          (!equals && c == '='))
        break;
      ++i;
    }
    return i;
  };
  // "name=value" from `i`, or `i` itself when there is none.
  auto pair_end = [&](std::size_t i) {
    const std::size_t name = token_end(i, false);
    if (name == i || name >= text.size() || text[name] != '=') return i;
    // A quoted value may hold blanks and separators, so it runs to its closing quote. If none
    // follows on the same line, the value is read as a plain token instead.
    if (name + 1 < text.size() && text[name + 1] == '"') {
      const std::size_t close = text.find_first_of("\"\n", name + 2);
      if (close != std::string::npos && text[close] == '"') return close + 1;
    }
    return token_end(name + 1, true);
  };
  // Another list member after `sep` and blanks, or `e` itself.
  auto next_member = [&](std::size_t e, char sep) {
    // Returning e unchanged means no further member, and that is what ends the loops below. After
    // "a=b; c=d failed" has been read up to d, no ";" follows, so " failed" is kept.
    if (e >= text.size() || text[e] != sep) return e;
    std::size_t i = e + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t end = pair_end(i);
    return end == i ? e : end;
  };
  if (cookie) {
    std::size_t e = pair_end(v);
    // A cookie value that does not begin with a pair is taken as a single token.
    if (e == v) return token_end(v, true);
    for (std::size_t more = next_member(e, ';'); more != e; more = next_member(e, ';')) e = more;
    return e;
  }
  std::size_t e = token_end(v, false);
  // The word after the scheme is tried as a pair first, then as a bare token, so both "Digest a=b"
  // and "Basic abc" are covered to their ends.
  if (e < text.size() && text[e] == ' ') {
    const std::size_t credentials = e + 1;
    std::size_t end = pair_end(credentials);
    if (end == credentials) end = token_end(credentials, true);
    if (end != credentials) e = end;
  }
  for (std::size_t more = next_member(e, ','); more != e; more = next_member(e, ',')) e = more;
  return e;
}

// "password=…", "token: …", "\"secret\": \"…\"", "Cookie: a=b; c=d": the value after a
// secret-looking key becomes "[REDACTED]" (a header's whole value, and nothing after it).
std::string redact_key_values(const std::string& text) {
  std::string out;
  std::size_t pos = 0;  // copied up to here
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char sep = text[i];
    if (sep != '=' && sep != ':') continue;
    // The key: the word just before the separator, past a closing quote and blanks.
    std::size_t k = i;
    while (k > pos && text[k - 1] == ' ') --k;
    // A quoted key gives up its closing quote here; the opening one stops the walk back to kb, as
    // a quote is not a key character.
    if (k > pos && (text[k - 1] == '"' || text[k - 1] == '\'')) --k;
    std::size_t kb = k;
    while (kb > pos && is_key_char(text[kb - 1])) --kb;
    if (kb == k || !secret_word(text.substr(kb, k - kb))) continue;
    if (sep == ':' && i + 2 < text.size() && text[i + 1] == '/' && text[i + 2] == '/') continue;
    // The value: after blanks and an opening quote, up to the closing quote or a stop.
    std::size_t v = i + 1;
    while (v < text.size() && text[v] == ' ') ++v;
    const std::string key = common::ascii_lower(text.substr(kb, k - kb));
    // Header values are lists ("a=b; c=d", "Basic …", "Digest a=b, c=d").
    const bool cookie = key.find("cookie") != std::string::npos || key.find("authorization") != std::string::npos;
    char quote = 0;
    // Stepping past the opening quote keeps both quotes in the output: "secret": "abc" becomes
    // "secret": "[REDACTED]".
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) quote = text[v++];
    std::size_t e = v;
    if (quote != 0) {
      while (e < text.size() && text[e] != quote && text[e] != '\n') ++e;
    } else if (cookie) {
      // The flag cookie is also true for authorization headers, so the key is tested again to
      // choose which of the two list forms to read.
      e = header_value_end(text, v, key.find("cookie") != std::string::npos);
    } else {
      // An unquoted value also ends at "&", so in "token=abc&x=1" the parameter x is kept.
      while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != '\n' &&
             text[e] != '\r' && text[e] != '&' && text[e] != ',' && text[e] != ';' &&
             text[e] != '"' && text[e] != '\'' && text[e] != ')' && text[e] != '}' &&
             text[e] != ']' && text[e] != '<' && text[e] != '>')
        ++e;
    }
    // "Bearer …" has its own rule above, which keeps the scheme word.
    if (e == v || text.compare(v, 9, "[REDACTED") == 0 || text.compare(v, 6, "Bearer") == 0) continue;
    // Reached only for a non-empty value that does not already begin with a placeholder, so labels
    // such as "[REDACTED_API_KEY]" keep their detail.
    out.append(text, pos, v - pos);
    out += "[REDACTED]";
    pos = e;
    // The loop's own increment then resumes at e, so separators inside the value are not read
    // again. In "password=abc, x" the value spans 9 to 12, i becomes 11 and the scan goes on at
    // 12.
    i = e > 0 ? e - 1 : e;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Who is signed in to this computer: their login name alone in a message is as telling as in a
// path. System accounts name nobody.
std::vector<std::string> user_names() {
  // Looked up once for the process and copied, because getpwuid returns storage that later calls
  // may overwrite. The environment variables below are read afresh on each call.
  static const std::string login = [] {
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::string();
  }();
  std::vector<std::string> out;
  auto add = [&](std::string n) {
    n = common::trim_ascii(n);
    // Names of one or two characters are left out, as they would match too many ordinary words.
    if (n.size() < 3 || n == "root" || n == "nobody") return;
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  add(login);
  for (const char* var : {"USER", "LOGNAME"})
    if (const char* v = std::getenv(var); v != nullptr) add(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // With its closing slash removed, "/home/user1/" gives "user1", while "/home/" itself shrinks
    // to "/home", fails the test below and adds nothing.
    const std::string base = h.substr(h.rfind('/') + 1);
    // Only a home folder under a folder of homes is named after its user.
    if (h.rfind("/home/", 0) == 0 || h.rfind("/Users/", 0) == 0) add(base);
  }
  // Longer names first: a hyphen counts as a word boundary, so replacing "sam" before "sam-b"
  // would leave "<USER>-b" behind.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

bool is_word_char(char c) { return is_alnum(c) || c == '_'; }

std::string redact_user_names(std::string text, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::string out;
    std::size_t pos = 0, scan = 0;
    for (;;) {
      auto hit = text.find(name, scan);
      if (hit == std::string::npos) break;
      const std::size_t end = hit + name.size();
      // A name counts only as a whole word: "sam" is replaced in "sam-pc" but not in "sample" or
      // "sam_1".
      const bool bounded = (hit == 0 || !is_word_char(text[hit - 1])) &&
                           (end == text.size() || !is_word_char(text[end]));
      if (!bounded) {
        scan = hit + 1;
        continue;
      }
      out.append(text, pos, hit - pos);
      out += "<USER>";
      pos = scan = end;
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_b64(char c) { return is_alnum(c) || c == '+' || c == '/' || c == '_' || c == '-'; }

// Long runs that can only be keys, digests or encoded secrets: 32 or more hexadecimal digits
// mixing figures and letters, or 40 or more Base64 characters mixing capitals, small letters
// and digits.
std::string redact_long_runs(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_b64(text[i]) || (i > 0 && is_b64(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    std::size_t e = i;
    bool all_hex = true, upper = false, lower = false, digit = false;
    while (e < text.size() && is_b64(text[e])) {
      const char c = text[e];
      all_hex = all_hex && is_hex(c);
      upper = upper || (c >= 'A' && c <= 'Z');
      lower = lower || (c >= 'a' && c <= 'z');
      digit = digit || (c >= '0' && c <= '9');
      ++e;
    }
    // Up to two "=" signs of padding are measured apart, so they count neither towards the length
    // nor as part of a hexadecimal run; only the Base64 branch swallows them.
    std::size_t pad = e;
    while (pad < text.size() && pad - e < 2 && text[pad] == '=') ++pad;
    const std::size_t len = e - i;
    // Tested first, as a hexadecimal run in mixed case could also pass as Base64. The need for
    // both a digit and a letter spares long plain numbers. A hyphenated UUID stays too: its
    // hyphens are not hexadecimal and its 36 characters are below 40.
    if (all_hex && len >= 32 && digit && (lower || upper)) {
      out += "[REDACTED_HEX]";
      i = e;
    } else if (len >= 40 && upper && lower && digit) {
      out += "[REDACTED_BASE64]";
      i = pad;
    } else {
      out.append(text, i, e - i);
      i = e;
    }
  }
  return out;
}

// Reads the stored session tokens on each call. If loading fails the list is empty or partial, and
// sanitising goes on with the pattern rules alone.
std::vector<std::string> session_secrets() {
  std::vector<std::string> out;
  try {
    const auth::PersistedAuthState state = auth::load_persisted_state();
    for (const std::string* t : {&state.access_token, &state.refresh_token}) {
      const std::string v = common::trim_ascii(*t);
      // A very short value would be replaced all over ordinary text, and an empty one would keep
      // replace_all from ending.
      if (v.size() >= 8) out.push_back(v);
    }
  } catch (...) {
  }
  // Longer first, so a secret that contains another goes whole.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

std::string sanitize_text(const std::string& input, std::size_t max_chars,
                          const SensitiveNames* names, const std::vector<std::string>& secrets) {
  const std::string text = common::utf8::lossy(input);
  if (common::utf8::is_blank(text)) return "";
  // The project's own text first, while it still reads as it does on the page.
  std::string s =
      names != nullptr && names->holds_text ? redact_document_text(text, names->holds_text) : text;
  // Exact secrets go before the pattern rules, which could replace part of a token and leave a
  // rest that no longer matches the whole.
  s = redact_secrets(s, secrets);
  s = redact_tokens(s);
  // Must follow redact_tokens, whose placeholders it recognises and leaves alone.
  s = redact_key_values(s);
  s = redact_titles(s);
  s = redact_local_paths(std::move(s));
  s = redact_drive_paths(s);
  // After the paths, so an address inside a path goes with the path.
  s = redact_emails(s);
  // Names wait until the paths are gone: a placeholder set inside a path would bring in a ">",
  // where path_end stops, and the rest of the path would remain.
  if (names != nullptr) s = redact_names(s, *names);
  s = redact_user_names(std::move(s), user_names());
  // Slashes count as Base64 characters, so this step comes after the paths have been replaced;
  // otherwise a long path could be taken for an encoded run.
  s = redact_long_runs(s);
  // Cutting earlier could leave the front of a key too short for the lengths the rules ask for.
  return cut_chars(s, max_chars);
}

common::Json sanitize_json(const common::Json& value, const SensitiveNames* names,
                           const std::vector<std::string>& secrets) {
  // The limit of 1200 characters holds for each string on its own, not for the whole value.
  if (value.is_string()) return sanitize_text(value.get<std::string>(), 1200, names, secrets);
  if (value.is_array()) {
    common::Json out = common::Json::array();
    std::size_t n = 0;
    for (const auto& e : value) {
      // The first 25 elements are kept and the rest dropped without a mark; objects below keep 30
      // members in the same way.
      if (n++ == 25) break;
      out.push_back(sanitize_json(e, names, secrets));
    }
    return out;
  }
  if (value.is_object()) {
    common::Json out = common::Json::object();
    std::size_t n = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (n++ == 30) break;
      // A secret-looking key loses its whole value whatever its type, nested objects and arrays
      // included.
      out[it.key()] = secret_key(it.key()) ? common::Json("[REDACTED]")
                                           : sanitize_json(it.value(), names, secrets);
    }
    return out;
  }
  // Numbers, booleans and null hold no text and pass unchanged.
  return value;
}

}  // namespace

std::string sanitize_log_text(const std::string& input, std::size_t max_chars,
                              const SensitiveNames* names) {
  // Blank text returns here, before session_secrets has to load the stored state.
  if (common::utf8::is_blank(common::utf8::lossy(input))) return "";
  return sanitize_text(input, max_chars, names, session_secrets());
}

common::Json sanitize_json_value(const common::Json& value, const SensitiveNames* names) {
  // The secrets are loaded once and shared by the whole recursion, not read again for each string.
  return sanitize_json(value, names, session_secrets());
}

// Skips other characters instead of stopping at them: "a-b c1" with n of 3 gives "abc". Shorter
// input gives what there is, and n of 0 gives an empty string.
std::string take_ascii_alnum(const std::string& text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (out.size() == n) break;
    if (is_alnum(c)) out += c;
  }
  return out;
}

}  // namespace telemetry
