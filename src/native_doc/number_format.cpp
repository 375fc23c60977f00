// Number format codes, as spreadsheet programs read them: up to four sections separated by ";"
// (positive; negative; zero; text), each with an optional condition ("[>=1000]") and colour,
// then digit placeholders (0 shows a digit always, # only a significant one, ? a space in its
// place), a decimal point, thousands commas (a comma after the digits divides by 1,000),
// percent, scientific notation, fractions ("# ?/?", "?/8"), quoted and escaped literals, and
// date and time fields (y, m, d, h, m, s, AM/PM, elapsed [h] [m] [s]). Rounding is half away
// from zero on the value first cut to 15 significant digits, as the programs show it.
#include "native_doc/number_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "native_doc/workbook_model.h"

namespace native_doc::wb {

// The parts of a parsed format (named, not anonymous: NumberFormat holds them).
namespace format_parts {

enum class Tok {
  kLiteral,   // text
  kZero,      // 0
  kHash,      // #
  kQuestion,  // ?
  kPoint,     // .
  kComma,     // ,
  kPercent,   // %
  kExponent,  // E+ / E- (text: "+" or "-")
  kSlash,     // / between digit placeholders
  kGeneral,   // General
  kAt,        // @
  kDate,      // a date or time field (text: its letters, lower case; "ampm", "ap", "[h]" ...)
};

struct Token {
  Tok kind;
  std::string text;
};

enum class Cmp { kNone, kLt, kLe, kGt, kGe, kEq, kNe };

struct Section {
  Cmp cmp = Cmp::kNone;
  double bound = 0;
  std::vector<Token> tokens;
  bool is_date = false;
  bool twelve_hour = false;
};

}  // namespace format_parts

namespace {

using namespace format_parts;

bool is_digit_token(Tok t) { return t == Tok::kZero || t == Tok::kHash || t == Tok::kQuestion; }

bool matches(Cmp cmp, double bound, double v) {
  switch (cmp) {
    case Cmp::kNone:
      return true;
    case Cmp::kLt:
      return v < bound;
    case Cmp::kLe:
      return v <= bound;
    case Cmp::kGt:
      return v > bound;
    case Cmp::kGe:
      return v >= bound;
    case Cmp::kEq:
      return v == bound;
    case Cmp::kNe:
      return v != bound;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A bracketed part: a condition, a currency or locale ("[$€-407]": its symbol is shown), an
// elapsed time field, or a colour and the like (nothing shown).
void bracket(std::string_view inner, Section& s) {
  if (inner.empty()) return;
  const char c0 = inner[0];
  if (c0 == '<' || c0 == '>' || c0 == '=') {
    std::size_t n = 1;
    if (inner.size() > 1 && (inner[1] == '=' || inner[1] == '>')) n = 2;
    const std::string_view op = inner.substr(0, n);
    s.cmp = op == "<"    ? Cmp::kLt
            : op == "<=" ? Cmp::kLe
            : op == ">"  ? Cmp::kGt
            : op == ">=" ? Cmp::kGe
            : op == "<>" ? Cmp::kNe
                         : Cmp::kEq;
    s.bound = std::strtod(std::string(inner.substr(n)).c_str(), nullptr);
    return;
  }
  if (c0 == '$') {
    const std::string_view symbol = inner.substr(1, inner.find('-') - 1);
    if (!symbol.empty()) s.tokens.push_back({Tok::kLiteral, std::string(symbol)});
    return;
  }
  bool elapsed = true;
  for (char c : inner) elapsed = elapsed && (lower(c) == 'h' || lower(c) == 'm' || lower(c) == 's');
  if (elapsed) {
    s.tokens.push_back({Tok::kDate, "[" + std::string(1, lower(inner[0])) + "]"});
    s.is_date = true;
  }
}

void add_literal(Section& s, std::string text) {
  if (!s.tokens.empty() && s.tokens.back().kind == Tok::kLiteral) {
    s.tokens.back().text += text;
  } else {
    s.tokens.push_back({Tok::kLiteral, std::move(text)});
  }
}

bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != lower(word[i])) return false;
  return true;
}

// One section's tokens (`code` without its ";").
Section parse_section(std::string_view code) {
  Section s;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char lc = lower(c);
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      add_literal(
          s, std::string(code.substr(
                 i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1)));
      i = end == std::string_view::npos ? code.size() : end + 1;
    } else if (c == '\\' || c == '!') {
      if (i + 1 < code.size()) {
        // The escaped character, whole when it is one of several bytes.
        std::size_t n = 1;
        while (i + 1 + n < code.size() &&
               (static_cast<unsigned char>(code[i + 1 + n]) & 0xC0) == 0x80)
          ++n;
        add_literal(s, std::string(code.substr(i + 1, n)));
        i += 1 + n;
      } else {
        ++i;
      }
    } else if (c == '_') {
      add_literal(s, " ");  // the width of the next character
      i += 2;
    } else if (c == '*') {
      i += 2;  // a fill: the cell's width is not known here
    } else if (c == '[') {
      const std::size_t end = code.find(']', i);
      if (end == std::string_view::npos) {
        add_literal(s, std::string(code.substr(i)));
        break;
      }
      bracket(code.substr(i + 1, end - i - 1), s);
      i = end + 1;
    } else if (c == '0') {
      s.tokens.push_back({Tok::kZero, ""});
      ++i;
    } else if (c == '#') {
      s.tokens.push_back({Tok::kHash, ""});
      ++i;
    } else if (c == '?') {
      s.tokens.push_back({Tok::kQuestion, ""});
      ++i;
    } else if (c == '.') {
      s.tokens.push_back({Tok::kPoint, ""});
      ++i;
    } else if (c == ',') {
      s.tokens.push_back({Tok::kComma, ""});
      ++i;
    } else if (c == '%') {
      s.tokens.push_back({Tok::kPercent, ""});
      ++i;
    } else if (c == '@') {
      s.tokens.push_back({Tok::kAt, ""});
      ++i;
    } else if (lc == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      s.tokens.push_back({Tok::kExponent, std::string(1, code[i + 1])});
      i += 2;
    } else if (starts_with_ci(code, i, "general")) {
      s.tokens.push_back({Tok::kGeneral, ""});
      i += 7;
    } else if (starts_with_ci(code, i, "am/pm")) {
      s.tokens.push_back({Tok::kDate, "ampm"});
      s.is_date = s.twelve_hour = true;
      i += 5;
    } else if (starts_with_ci(code, i, "a/p")) {
      s.tokens.push_back({Tok::kDate, "ap"});
      s.is_date = s.twelve_hour = true;
      i += 3;
    } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
      std::size_t n = 1;
      while (i + n < code.size() && lower(code[i + n]) == lc) ++n;
      s.tokens.push_back({Tok::kDate, std::string(n, lc)});
      s.is_date = true;
      i += n;
    } else if (c == '/' && !s.tokens.empty() &&
               (is_digit_token(s.tokens.back().kind) ||
                (s.tokens.back().kind == Tok::kLiteral && !s.tokens.back().text.empty() &&
                 std::isdigit(static_cast<unsigned char>(s.tokens.back().text.back()))))) {
      s.tokens.push_back({Tok::kSlash, ""});
      ++i;
    } else {
      std::size_t n = 1;
      while (i + n < code.size() && (static_cast<unsigned char>(code[i + n]) & 0xC0) == 0x80) ++n;
      add_literal(s, std::string(code.substr(i, n)));
      i += n;
    }
  }
  if (s.is_date) {
    // Digits after a seconds field are its fractions ("ss.00"); elsewhere in a date format the
    // placeholders have no meaning and show as written.
    for (std::size_t k = 0; k < s.tokens.size(); ++k) {
      Token& t = s.tokens[k];
      if (t.kind == Tok::kPoint && k > 0 && s.tokens[k - 1].kind == Tok::kDate &&
          (s.tokens[k - 1].text[0] == 's' || s.tokens[k - 1].text == "[s]") &&
          k + 1 < s.tokens.size() && s.tokens[k + 1].kind == Tok::kZero) {
        std::size_t z = k + 1;
        while (z < s.tokens.size() && s.tokens[z].kind == Tok::kZero) ++z;
        t = {Tok::kDate, "." + std::string(z - k - 1, '0')};
        s.tokens.erase(s.tokens.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                       s.tokens.begin() + static_cast<std::ptrdiff_t>(z));
      } else if (t.kind != Tok::kDate && t.kind != Tok::kLiteral) {
        t = {Tok::kLiteral, t.kind == Tok::kZero       ? "0"
                            : t.kind == Tok::kPoint    ? "."
                            : t.kind == Tok::kComma    ? ","
                            : t.kind == Tok::kSlash    ? "/"
                            : t.kind == Tok::kPercent  ? "%"
                            : t.kind == Tok::kHash     ? "#"
                            : t.kind == Tok::kQuestion ? "?"
                                                       : ""};
      }
    }
  }
  return s;
}

// ---------------------------------------------------------------- numbers

// |v| rounded half away from zero to `decimals` places, after cutting it to 15 significant
// digits, as digit strings without a sign; none when it has more digits than a double holds.
struct Digits {
  std::string integer;   // no leading zeros; "" for a value below 1
  std::string fraction;  // exactly `decimals` digits
};

std::optional<Digits> fixed_digits(double v, int decimals) {
  v = std::fabs(v);
  if (!std::isfinite(v) || v >= 1e300) return std::nullopt;
  char buf[1024];  // 300 integer digits, a point and 340 decimals at the most
  std::snprintf(buf, sizeof buf, "%.14e", v);
  v = std::strtod(buf, nullptr);
  // Half away from zero on the decimal digits of the 15-digit value.
  std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals + 3, 340), v);
  std::string s = buf;
  const std::size_t dot = s.find('.');
  std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : s.substr(dot + 1);
  fp.resize(static_cast<std::size_t>(decimals) + 3, '0');
  std::string digits = ip + fp.substr(0, static_cast<std::size_t>(decimals));
  const bool up = fp[static_cast<std::size_t>(decimals)] >= '5';
  if (up) {
    int k = static_cast<int>(digits.size()) - 1;
    while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9')
      digits[static_cast<std::size_t>(k--)] = '0';
    if (k < 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[static_cast<std::size_t>(k)];
    }
  }
  Digits d;
  d.integer = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  d.fraction = digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  const std::size_t nz = d.integer.find_first_not_of('0');
  d.integer = nz == std::string::npos ? "" : d.integer.substr(nz);
  return d;
}

std::string group_thousands(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Fills the integer placeholders (and the literals among them) with `digits`, right to left;
// the leftmost placeholder takes every digit left over.
std::string place_integer(const std::vector<Token>& part, std::string digits, bool grouped) {
  std::size_t placeholders = 0, zeros_from_right = 0;
  for (const Token& t : part) placeholders += is_digit_token(t.kind);
  // The digits the placeholders show: at least as many as the 0s from the first 0 on.
  bool seen_zero = false;
  for (const Token& t : part) {
    if (t.kind == Tok::kZero) seen_zero = true;
    if (seen_zero && is_digit_token(t.kind)) ++zeros_from_right;
  }
  if (digits.size() < zeros_from_right) digits.insert(0, zeros_from_right - digits.size(), '0');
  std::string out;
  std::size_t used = 0;  // digits placed from the right
  std::size_t seen = 0;  // placeholders passed from the right
  for (auto it = part.rbegin(); it != part.rend(); ++it) {
    if (!is_digit_token(it->kind)) {
      if (it->kind == Tok::kLiteral) out.insert(0, it->text);
      continue;
    }
    ++seen;
    std::string piece;
    if (seen == placeholders) {
      piece = digits.substr(0, digits.size() - std::min(used, digits.size()));
      used = digits.size();
    } else if (used < digits.size()) {
      piece = digits.substr(digits.size() - used - 1, 1);
      ++used;
    }
    if (piece.empty() && it->kind == Tok::kQuestion) piece = " ";
    out.insert(0, piece);
  }
  if (placeholders == 0) out.insert(0, digits);
  if (grouped) {
    // Thousands apply to the run of digits the placeholders made.
    const std::size_t first = out.find_first_of("0123456789");
    if (first != std::string::npos) {
      std::size_t last = first;
      while (last < out.size() && std::isdigit(static_cast<unsigned char>(out[last]))) ++last;
      out = out.substr(0, first) + group_thousands(out.substr(first, last - first)) +
            out.substr(last);
    }
  }
  return out;
}

// The fraction placeholders after the point: 0 shows its digit, # drops a trailing zero, ?
// shows a space for one.
std::string place_fraction(const std::vector<Token>& part, const std::string& digits) {
  std::string out;
  std::size_t d = 0;
  std::vector<std::pair<std::size_t, Tok>> where;  // position in `out` of each digit, its kind
  for (const Token& t : part) {
    if (is_digit_token(t.kind)) {
      where.emplace_back(out.size(), t.kind);
      out += d < digits.size() ? digits[d] : '0';
      ++d;
    } else if (t.kind == Tok::kLiteral) {
      out += t.text;
    }
  }
  for (auto it = where.rbegin(); it != where.rend(); ++it) {
    if (out[it->first] != '0' || it->second == Tok::kZero) break;
    if (it->second == Tok::kHash) {
      out.erase(it->first, 1);
    } else {
      out[it->first] = ' ';
    }
  }
  return out;
}

int count_digits(const std::vector<Token>& part) {
  return static_cast<int>(std::count_if(part.begin(), part.end(),
                                        [](const Token& t) { return is_digit_token(t.kind); }));
}

// The best fraction n/d of 0 <= x < 1 with d at most `max_den`.
std::pair<long long, long long> best_fraction(double x, long long max_den) {
  long long best_n = 0, best_d = 1;
  double best_err = x;
  // Stern-Brocot walk between 0/1 and 1/1.
  long long ln = 0, ld = 1, rn = 1, rd = 1;
  while (true) {
    const long long mn = ln + rn, md = ld + rd;
    if (md > max_den) break;
    const double m = static_cast<double>(mn) / static_cast<double>(md);
    const double err = std::fabs(x - m);
    if (err < best_err) best_err = err, best_n = mn, best_d = md;
    if (x < m) {
      rn = mn, rd = md;
    } else if (x > m) {
      ln = mn, ld = md;
    } else {
      break;
    }
  }
  if (std::fabs(x - 1.0) < best_err) return {1, 1};
  return {best_n, best_d};
}

std::string pad_left(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}
std::string pad_right(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// A number section's tokens with the sign handled by the caller.
std::optional<std::string> format_plain(double v, const Section& s) {
  const std::vector<Token>& toks = s.tokens;
  // Literal prefix and suffix around the number part: from the first to the last placeholder.
  std::size_t first = toks.size(), last = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (is_digit_token(toks[i].kind) || toks[i].kind == Tok::kPoint ||
        toks[i].kind == Tok::kExponent || toks[i].kind == Tok::kSlash ||
        toks[i].kind == Tok::kGeneral) {
      first = std::min(first, i);
      last = i;
    }
  }
  for (const Token& t : toks)
    if (t.kind == Tok::kPercent) v *= 100;
  std::string prefix, suffix;
  auto literal_text = [](const Token& t) {
    return t.kind == Tok::kLiteral ? t.text : t.kind == Tok::kPercent ? std::string("%") : "";
  };
  if (first == toks.size()) {
    // No placeholder: the literals alone (a format of text only, "-" for zero, say).
    for (const Token& t : toks) prefix += literal_text(t);
    return prefix;
  }
  // Commas after the last placeholder of the integer or fraction part divide by 1,000.
  std::size_t number_end = last + 1;
  while (number_end < toks.size() && toks[number_end].kind == Tok::kComma) {
    v /= 1000;
    ++number_end;
  }
  for (std::size_t i = 0; i < first; ++i) prefix += literal_text(toks[i]);
  for (std::size_t i = number_end; i < toks.size(); ++i) suffix += literal_text(toks[i]);
  std::vector<Token> body(toks.begin() + static_cast<std::ptrdiff_t>(first),
                          toks.begin() + static_cast<std::ptrdiff_t>(last + 1));

  if (std::any_of(body.begin(), body.end(),
                  [](const Token& t) { return t.kind == Tok::kGeneral; })) {
    std::string out;
    for (const Token& t : body)
      out += t.kind == Tok::kGeneral ? general_number_text(std::fabs(v)) : literal_text(t);
    return prefix + out + suffix;
  }

  // Scale commas just before the point ("#,##0,.0") divide too; a comma among the integer
  // placeholders groups thousands.
  bool grouped = false;
  std::vector<Token> int_part, frac_part, exp_part, num_part, den_part;
  std::string exp_sign;
  enum { kInt, kFrac, kExp, kNum, kDen } where = kInt;
  const bool fraction =
      std::any_of(body.begin(), body.end(), [](const Token& t) { return t.kind == Tok::kSlash; });
  if (fraction) {
    // "# ?/?": whole part, numerator, denominator. The numerator is the run of placeholders
    // just before the slash; what comes before a literal space ahead of it is the whole part.
    std::size_t slash = 0;
    while (body[slash].kind != Tok::kSlash) ++slash;
    std::size_t num_start = slash;
    while (num_start > 0 && is_digit_token(body[num_start - 1].kind)) --num_start;
    for (std::size_t i = 0; i < num_start; ++i) int_part.push_back(body[i]);
    for (std::size_t i = num_start; i < slash; ++i) num_part.push_back(body[i]);
    for (std::size_t i = slash + 1; i < body.size(); ++i) den_part.push_back(body[i]);
    std::string fixed_den;
    for (const Token& t : den_part)
      if (t.kind == Tok::kLiteral) fixed_den += t.text;
    const bool whole = count_digits(int_part) > 0;
    double a = std::fabs(v);
    double ip = whole ? std::floor(a) : 0;
    double frac = a - ip;
    long long n = 0, d = 1;
    if (!fixed_den.empty() && count_digits(den_part) == 0) {
      d = std::max(1LL, std::atoll(fixed_den.c_str()));
      n = std::llround(frac * static_cast<double>(d));
    } else {
      long long max_den = 1;
      for (int k = 0; k < std::max(1, count_digits(den_part)); ++k) max_den *= 10;
      if (whole) {
        std::tie(n, d) = best_fraction(frac, max_den - 1);
      } else {
        const double fl = std::floor(a);
        auto [fn, fd] = best_fraction(a - fl, max_den - 1);
        n = static_cast<long long>(fl) * fd + fn;
        d = fd;
      }
    }
    if (whole && n == d) ip += 1, n = 0;
    std::string out;
    if (whole) {
      auto digits = fixed_digits(ip, 0);
      if (!digits) return std::nullopt;
      std::vector<Token> int_places, int_tail;
      // The literal between the whole part and the numerator (a space) stays after it.
      std::size_t k = int_part.size();
      while (k > 0 && !is_digit_token(int_part[k - 1].kind)) --k;
      int_places.assign(int_part.begin(), int_part.begin() + static_cast<std::ptrdiff_t>(k));
      int_tail.assign(int_part.begin() + static_cast<std::ptrdiff_t>(k), int_part.end());
      std::string tail;
      for (const Token& t : int_tail) tail += literal_text(t);
      if (n == 0) {
        // No fraction: the whole number, and spaces where the fraction would stand.
        std::string w = place_integer(
            int_places, digits->integer.empty() && ip == 0 ? "0" : digits->integer, false);
        return prefix + w +
               std::string(tail.size() + num_part.size() + 1 +
                               std::max<std::size_t>(1, count_digits(den_part)),
                           ' ') +
               suffix;
      }
      if (ip == 0 && std::none_of(int_places.begin(), int_places.end(),
                                  [](const Token& t) { return t.kind == Tok::kZero; })) {
        out += std::string(place_integer(int_places, "", false).size() + tail.size(), ' ');
      } else {
        out += place_integer(int_places, digits->integer, false) + tail;
      }
    }
    out += pad_left(std::to_string(n), num_part.size()) + "/";
    out += count_digits(den_part) > 0 ? pad_right(std::to_string(d), den_part.size()) : fixed_den;
    return prefix + out + suffix;
  }
  for (const Token& t : body) {
    switch (t.kind) {
      case Tok::kPoint:
        where = kFrac;
        break;
      case Tok::kExponent:
        where = kExp;
        exp_sign = t.text;
        break;
      case Tok::kComma:
        if (where == kInt) grouped = true;
        break;
      case Tok::kPercent:
        (where == kInt    ? int_part
         : where == kFrac ? frac_part
                          : exp_part)
            .push_back({Tok::kLiteral, "%"});
        break;
      default:
        (where == kInt ? int_part : where == kFrac ? frac_part : exp_part).push_back(t);
        break;
    }
  }
  // A comma right before the point divides by 1,000 instead of grouping ("0,.0").
  for (std::size_t i = 0; i + 1 < body.size(); ++i)
    if (body[i].kind == Tok::kComma && body[i + 1].kind == Tok::kPoint) v /= 1000;
  const bool has_point =
      std::any_of(body.begin(), body.end(), [](const Token& t) { return t.kind == Tok::kPoint; });
  const int decimals = count_digits(frac_part);
  if (where == kExp || !exp_sign.empty()) {
    const int int_digits = std::max(1, count_digits(int_part));
    const bool engineering =
        int_digits > 1 && std::any_of(int_part.begin(), int_part.end(),
                                      [](const Token& t) { return t.kind == Tok::kHash; });
    double a = std::fabs(v);
    int e = a == 0 ? 0 : static_cast<int>(std::floor(std::log10(a)));
    if (engineering) {
      e = static_cast<int>(std::floor(static_cast<double>(e) / int_digits)) * int_digits;
    } else {
      e -= int_digits - 1;
    }
    double m = a == 0 ? 0 : a / std::pow(10.0, e);
    auto digits = fixed_digits(m, decimals);
    if (!digits) return std::nullopt;
    // Rounding may carry the mantissa over (9.99 -> 10.0).
    if (!engineering && a != 0 && digits->integer.size() > static_cast<std::size_t>(int_digits)) {
      ++e;
      digits = fixed_digits(a / std::pow(10.0, e), decimals);
      if (!digits) return std::nullopt;
    }
    std::string out = place_integer(int_part, digits->integer, grouped);
    if (has_point) out += "." + place_fraction(frac_part, digits->fraction);
    std::string exp_digits = std::to_string(std::abs(e));
    const int exp_min = std::max(1, count_digits(exp_part));
    if (static_cast<int>(exp_digits.size()) < exp_min)
      exp_digits.insert(0, static_cast<std::size_t>(exp_min) - exp_digits.size(), '0');
    out += "E";
    out += e < 0 ? "-" : (exp_sign == "+" ? "+" : "");
    out += exp_digits;
    return prefix + out + suffix;
  }
  auto digits = fixed_digits(v, decimals);
  if (!digits) return std::nullopt;
  std::string out = place_integer(int_part, digits->integer, grouped);
  if (has_point) out += "." + place_fraction(frac_part, digits->fraction);
  return prefix + out + suffix;
}

// ---------------------------------------------------------------- dates

constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

std::string two(long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", n);
  return buf;
}

// Whether the "m" at token `i` is minutes: it follows an hour (with only literals between) or
// comes before a second.
bool is_minute(const std::vector<Token>& toks, std::size_t i) {
  for (std::size_t k = i; k-- > 0;) {
    if (toks[k].kind != Tok::kDate) continue;
    const char c = toks[k].text[0];
    if (c == 'h' || toks[k].text == "[h]") return true;
    break;
  }
  for (std::size_t k = i + 1; k < toks.size(); ++k) {
    if (toks[k].kind != Tok::kDate) continue;
    const char c = toks[k].text[0];
    if (c == 's' || toks[k].text == "[s]") return true;
    break;
  }
  return false;
}

std::optional<std::string> format_date(double serial, const Section& s, bool date1904) {
  // Round to the finest fraction of a second shown.
  int frac_digits = 0;
  for (const Token& t : s.tokens)
    if (t.kind == Tok::kDate && t.text[0] == '.')
      frac_digits = std::max(frac_digits, static_cast<int>(t.text.size()) - 1);
  const double unit = 86400.0 * std::pow(10.0, frac_digits);
  const double rounded = std::round(serial * unit) / unit;
  auto p = serial_parts(rounded, date1904);
  if (!p) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Token& t = s.tokens[i];
    if (t.kind != Tok::kDate) {
      out += t.text;
      continue;
    }
    const std::string& f = t.text;
    const std::size_t n = f.size();
    if (f == "ampm" || f == "ap") {
      const bool pm = p->hour >= 12;
      out += f == "ampm" ? (pm ? "PM" : "AM") : (pm ? "P" : "A");
    } else if (f == "[h]") {
      if (p->total_ms < 0) return std::nullopt;
      out += two(p->total_ms / 3'600'000);
    } else if (f == "[m]") {
      if (p->total_ms < 0) return std::nullopt;
      out += two(p->total_ms / 60'000);
    } else if (f == "[s]") {
      if (p->total_ms < 0) return std::nullopt;
      out += two(p->total_ms / 1000);
    } else if (f[0] == '.') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%03d", p->milli);
      out += "." + std::string(buf).substr(0, n - 1);
    } else if (f[0] == 'y') {
      char buf[16];
      if (n <= 2) {
        std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(p->year % 100));
      } else {
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(p->year));
      }
      out += buf;
    } else if (f[0] == 'd') {
      if (n == 1) {
        out += std::to_string(p->day);
      } else if (n == 2) {
        out += two(p->day);
      } else {
        const std::string name = kDays[p->weekday];
        out += n == 3 ? name.substr(0, 3) : name;
      }
    } else if (f[0] == 'h') {
      int h = p->hour;
      if (s.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
      out += n == 1 ? std::to_string(h) : two(h);
    } else if (f[0] == 's') {
      out += n == 1 ? std::to_string(p->second) : two(p->second);
    } else if (f[0] == 'm') {
      if (n <= 2 && is_minute(s.tokens, i)) {
        out += n == 1 ? std::to_string(p->minute) : two(p->minute);
      } else if (n == 1) {
        out += std::to_string(p->month);
      } else if (n == 2) {
        out += two(p->month);
      } else {
        const std::string name = kMonths[p->month - 1];
        out += n == 3 ? name.substr(0, 3) : n == 4 ? name : name.substr(0, 1);
      }
    }
  }
  return out;
}

}  // namespace

class NumberFormat {
 public:
  std::vector<format_parts::Section> sections;
  // A built-in format whose display follows the reader's locale: the ISO text of this kind.
  std::optional<DateKind> locale_date;
};

using namespace format_parts;

FormatRef parse_number_format(std::string_view code) {
  if (code.empty()) return nullptr;
  auto f = std::make_shared<NumberFormat>();
  std::size_t start = 0;
  bool in_quote = false;
  for (std::size_t i = 0; i <= code.size(); ++i) {
    if (i < code.size() && code[i] == '"') in_quote = !in_quote;
    if (i < code.size() && code[i] == '\\' && !in_quote) {
      ++i;
      continue;
    }
    if (i == code.size() || (code[i] == ';' && !in_quote)) {
      f->sections.push_back(parse_section(code.substr(start, i - start)));
      start = i + 1;
    }
  }
  // General alone is no format of its own.
  if (f->sections.size() == 1 && f->sections[0].tokens.size() == 1 &&
      f->sections[0].tokens[0].kind == Tok::kGeneral)
    return nullptr;
  return f;
}

FormatRef builtin_number_format(std::uint32_t id) {
  static const char* const kCodes[] = {
      /* 0 */ "",
      "0",
      "0.00",
      "#,##0",
      "#,##0.00",
      "\"$\"#,##0_);(\"$\"#,##0)",
      "\"$\"#,##0_);[Red](\"$\"#,##0)",
      "\"$\"#,##0.00_);(\"$\"#,##0.00)",
      "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)",
      "0%",
      /* 10 */ "0.00%",
      "0.00E+00",
      "# ?/?",
      "# ?\?/??",
      "",  // 14: locale short date
      "d-mmm-yy",
      "d-mmm",
      "mmm-yy",
      "h:mm AM/PM",
      "h:mm:ss AM/PM",
      /* 20 */ "h:mm",
      "h:mm:ss",
      "",  // 22: locale date and time
  };
  switch (id) {
    case 37:
      return parse_number_format("#,##0 ;(#,##0)");
    case 38:
      return parse_number_format("#,##0 ;[Red](#,##0)");
    case 39:
      return parse_number_format("#,##0.00;(#,##0.00)");
    case 40:
      return parse_number_format("#,##0.00;[Red](#,##0.00)");
    case 45:
      return parse_number_format("mm:ss");
    case 46:
      return parse_number_format("[h]:mm:ss");
    case 47:
      return parse_number_format("mmss.0");
    case 48:
      return parse_number_format("##0.0E+0");
    case 49:
      return nullptr;
    default:
      break;
  }
  if (id < std::size(kCodes) && kCodes[id][0] != '\0') return parse_number_format(kCodes[id]);
  return locale_date_format(builtin_date_kind(id));
}

FormatRef locale_date_format(DateKind kind) {
  if (kind == DateKind::None) return nullptr;
  auto f = std::make_shared<NumberFormat>();
  f->locale_date = kind;
  return f;
}

DateKind date_kind_of(const NumberFormat& format) {
  if (format.locale_date) return *format.locale_date;
  if (format.sections.empty() || !format.sections[0].is_date) return DateKind::None;
  std::string code;
  for (const Token& t : format.sections[0].tokens)
    if (t.kind == Tok::kDate) code += t.text[0] == '[' ? t.text : t.text + " ";
  return date_format_kind(code);
}

std::optional<std::string> format_number(double value, const NumberFormat& format, bool date1904) {
  if (format.locale_date) return serial_text(value, date1904, *format.locale_date);
  const auto& secs = format.sections;
  if (secs.empty() || !std::isfinite(value)) return std::nullopt;
  const bool conditional =
      std::any_of(secs.begin(), secs.end(), [](const Section& s) { return s.cmp != Cmp::kNone; });
  const Section* chosen = nullptr;
  bool sign_in_section = false;  // the chosen section is the one for negative numbers
  // Text sections (an "@" with no placeholder, the fourth section) never show a number.
  auto numeric = [](const Section& s) {
    return std::none_of(s.tokens.begin(), s.tokens.end(),
                        [](const Token& t) { return t.kind == Tok::kAt; }) ||
           std::any_of(s.tokens.begin(), s.tokens.end(),
                       [](const Token& t) { return is_digit_token(t.kind); });
  };
  if (conditional) {
    // Sections with conditions are tried in order; the first without one takes the rest.
    for (std::size_t i = 0; i < secs.size() && i < 3; ++i) {
      if (secs[i].cmp == Cmp::kNone || matches(secs[i].cmp, secs[i].bound, value)) {
        chosen = &secs[i];
        sign_in_section = i == 1 && secs[i].cmp != Cmp::kNone && secs[i].bound <= 0 && value < 0;
        break;
      }
    }
    if (!chosen) return std::nullopt;
  } else if (value < 0 && secs.size() >= 2 && numeric(secs[1])) {
    chosen = &secs[1];
    sign_in_section = true;
  } else if (value == 0 && secs.size() >= 3 && numeric(secs[2])) {
    chosen = &secs[2];
  } else {
    chosen = &secs[0];
  }
  if (!numeric(*chosen)) return general_number_text(value);
  if (chosen->is_date) return format_date(value, *chosen, date1904);
  auto text = format_plain(value, *chosen);
  if (!text) return std::nullopt;
  if (value < 0 && !sign_in_section) {
    // Minus only when the shown number is not zero.
    if (text->find_first_of("123456789") != std::string::npos) return "-" + *text;
  }
  return text;
}

}  // namespace native_doc::wb
