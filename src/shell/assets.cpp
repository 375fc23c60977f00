/*
 * Turns a request path into a stored asset and the response fields that go with it. serve_asset
 * decodes the path, tries candidate keys against an AssetTable, gets the decompressed bytes from
 * it and adds type, policy and cache headers; choose_encoding separately picks the form a client
 * is sent. Stored data is brotli, decompressed on first use under a once_flag per asset and then
 * shared as views. Those views hold only while the table and the stored assets live.
 */
#include "shell/assets.h"
#include "common/text.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

namespace shell {
namespace {

// Answers -1 for anything but a hex digit, which percent_decode uses to leave a malformed escape
// as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    }
    // len is still 0 for a stray continuation byte or a lead byte of 0xF8 and above. The length
    // test comes first so that a sequence cut off by the end of the input is never read past it.
    bool valid = len != 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (valid) {
      // The smallest code point that needs each length, indexed by len; a lower value is an
      // overlong form. C0 AF gives 0x2F, below 0x80, so it is refused, as are surrogates and
      // values above 0x10FFFF.
      static constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(in, i, len);
      i += len;
    } else {
      // Only one byte is skipped, so a valid character right after a bad lead byte survives. One
      // broken sequence can therefore give several replacements: C0 AF becomes two.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a path's last segment looks like a file name ("index-A1.js", "favicon.ico"): such a
// request wants that file and never the page.
bool names_a_file(std::string_view path) {
  // Without a slash the whole path is the last segment. A dot anywhere in it counts, so "v1.2" is
  // taken for a file name too.
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

// Lookups use keys with a leading slash, so one is added where it is missing; an empty candidate
// becomes "/".
std::string as_key(std::string_view candidate) {
  if (!candidate.empty() && candidate.front() == '/') return std::string(candidate);
  return "/" + std::string(candidate);
}

common::Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return common::Error{"brotli decoder unavailable"};
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buf{};
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  // This starting value lets the loop run at least once; each turn then moves up to 64 KiB into
  // out. All input is handed over at the start, so a request for more input means a truncated
  // stream: it ends the loop and is reported as corrupt, like a decoder error.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return common::Error{"corrupt compressed asset"};
  return out;
}

}  // namespace

// Keeps pointers to the items and views of their paths, so the array must outlive the table.
// decoded_ has room for count slots, enough even when entries without a path are skipped.
AssetTable::AssetTable(const EmbeddedAsset* items, std::size_t count)
    : decoded_(std::make_unique<Decoded[]>(count)) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!items[i].path) continue;
    // The stored number is the position in both items_ and decoded_, so it must be taken before
    // the push. For a repeated path emplace keeps the first entry; the later one takes a slot that
    // no lookup reaches.
    index_.emplace(items[i].path, items_.size());
    items_.push_back(&items[i]);
  }
}

const AssetTable& AssetTable::embedded() {
  // Never destroyed: a thread that decodes beside the start may still read it while the
  // process ends.
  static const AssetTable* const table = new AssetTable(kEmbeddedAssets, kEmbeddedAssetCount);
  return *table;
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : items_[it->second];
}

common::Result<std::string_view> AssetTable::get(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return common::Error{"asset not found: " + std::string(key)};
  const EmbeddedAsset* asset = items_[it->second];
  Decoded& d = decoded_[it->second];
  // Threads asking for the same asset at once wait here until one has decoded it; afterwards the
  // slot is only read. A decoding failure is stored as well, so later calls get the same error
  // without another attempt.
  std::call_once(d.once, [&] {
    auto bytes = brotli_decompress(asset->data, asset->size);
    if (!bytes) {
      d.error = bytes.error();
    } else if (ends_with(key, ".html")) {
      d.bytes = sanitize_utf8(*bytes);
    } else {
      d.bytes = std::move(*bytes);
    }
  });
  if (d.error) return common::Error{*d.error};
  return std::string_view(d.bytes);
}

std::size_t AssetTable::decode_page_and_references(std::string_view page_key) const {
  auto page = get(page_key);
  if (!page) return 0;
  std::size_t decoded = 1;
  const std::string_view html = *page;
  for (std::string_view attr : {std::string_view("src=\"/"), std::string_view("href=\"/")}) {
    for (std::size_t at = html.find(attr); at != std::string_view::npos;
         at = html.find(attr, at + attr.size())) {
      // The searched text ends in the slash, so stepping back one character keeps it in the key:
      // src="/a.js" gives "/a.js".
      const std::size_t start = at + attr.size() - 1;  // the leading "/"
      const std::size_t end = html.find('"', start);
      if (end == std::string_view::npos) break;
      const std::string_view key = html.substr(start, end - start);
      // The key is compared exactly, query or fragment included, so a reference the table does not
      // hold is passed over.
      if (key != page_key && contains(key) && get(key)) ++decoded;
    }
  }
  return decoded;
}

// The client's order and its nonzero weights play no part: brotli wins whenever it is accepted and
// present. "gzip, br;q=0" with both forms present gives gzip. A "*" is not interpreted, so on its
// own it leads to the identity form.
Encoding choose_encoding(std::string_view accept, bool have_brotli, bool have_gzip) {
  bool br = false, gz = false;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view token = trim_spaces(item.substr(0, semi));
    bool refused = false;
    if (semi != std::string_view::npos) {
      std::string_view param = trim_spaces(item.substr(semi + 1));
      // "q=0", "q=0.0", "q=0.000": the client does not take it.
      if (param.size() >= 3 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::string_view q = param.substr(2);
        // A weight made only of zeros and dots is zero: "0.000" refuses, while "0.5" does not
        // because of the 5. An empty weight does not refuse.
        refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (refused) continue;
    if (common::ascii_iequals(token, "br")) br = true;
    if (common::ascii_iequals(token, "gzip") || common::ascii_iequals(token, "x-gzip")) gz = true;
  }
  if (br && have_brotli) return Encoding::kBrotli;
  if (gz && have_gzip) return Encoding::kGzip;
  return Encoding::kIdentity;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is. "%2F" gives 2 *
    // 16 + 15 = 47, a slash. Output is not decoded again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Checked only after all escapes are joined, since one character may span several: "%C3%A9" is
  // valid only as a pair.
  return sanitize_utf8(out);
}

std::string content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Each extension starts with its only dot, so none is a suffix of another and the order of the
  // table does not affect the result.
  for (const Kind& k : kKinds) {
    if (ends_with(lower, k.ext)) return std::string(k.type);
  }
  return "application/octet-stream";
}

common::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                        const std::string& page_policy) {
  std::string_view raw = request_path;
  // Drops one trailing slash, so "/help/" is looked up like "/help", and "/" becomes empty and
  // gets the page.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The first key found wins, so the order matters: "/help" tries "/help", "/help.html",
  // "/help/index.html" and then "/index.html", while "/x.js" tries only itself.
  std::vector<std::string> candidates = {as_key(path)};
  if (!names_a_file(path)) {
    for (std::string c :
         {as_key(path + ".html"), as_key(path + "/index.html"), as_key("index.html")})
      candidates.push_back(std::move(c));
  }
  const EmbeddedAsset* asset = nullptr;
  for (const std::string& key : candidates) {
    if ((asset = table.find(key))) break;
  }
  if (!asset) return common::Error{"asset not found: " + path};

  auto bytes = table.get(asset->path);
  if (!bytes) return bytes.failure();

  ServedAsset out;
  out.key = asset->path;
  out.content_type = content_type_for(out.key);
  out.body = *bytes;
  // A stored form is offered only where it saves bytes (fonts and images are compressed already).
  const std::size_t raw_size = asset->raw_size ? asset->raw_size : out.body.size();
  // raw_size falls back to the decoded length when the asset records none. The comparison is
  // strict, so a form of equal size is left out.
  if (asset->size < raw_size)
    out.brotli = std::string_view(reinterpret_cast<const char*>(asset->data), asset->size);
  if (asset->gzip && asset->gzip_size < raw_size)
    out.gzip = std::string_view(reinterpret_cast<const char*>(asset->gzip), asset->gzip_size);
  if (asset->etag) out.etag = asset->etag;

  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (ends_with(out.key, ".html")) {
    out.headers.emplace_back("Content-Security-Policy", page_policy);
    out.headers.emplace_back("X-Frame-Options", "DENY");
  }
  // A hashed name changes whenever its content does; the page and the unhashed icons do not, so
  // they are checked again on every load (cheaply, by their entity tag).
  out.headers.emplace_back("Cache-Control",
                           asset->immutable ? "public, max-age=31536000, immutable" : "no-cache");
  if (!out.etag.empty()) out.headers.emplace_back("ETag", out.etag);
  // Once a compressed form exists, the answer depends on the request's Accept-Encoding. Without
  // Vary, a shared cache could hand a brotli body to a client that does not accept it.
  if (!out.brotli.empty() || !out.gzip.empty()) out.headers.emplace_back("Vary", "Accept-Encoding");
  return out;
}

}  // namespace shell
