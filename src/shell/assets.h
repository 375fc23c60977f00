// Serving the compiled-in interface: one set of path rules, content types, headers and prepared
// bytes shared by the window's application scheme and the browser bridge.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/embedded_assets.h"

namespace shell {

// An exact-match index over a table of stored assets (the compiled-in one, or a test's).
class AssetTable {
 public:
  AssetTable(const EmbeddedAsset* items, std::size_t count);
  // The compiled-in table.
  static const AssetTable& embedded();

  bool contains(std::string_view key) const { return index_.count(key) != 0; }
  const EmbeddedAsset* find(std::string_view key) const;
  // The bytes of `key` before compression: decoded once, on first use, and kept for the life of
  // the table (a page's invalid UTF-8 replaced).
  common::Result<std::string_view> get(std::string_view key) const;
  // Decodes a page and the same-origin files its markup names (src="/…", href="/…"), so that
  // the requests of a window opening that page find them decoded. Answers how many it decoded.
  std::size_t decode_page_and_references(std::string_view page_key) const;

 private:
  struct Decoded {
    std::once_flag once;
    std::string bytes;
    std::optional<std::string> error;
  };
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<const EmbeddedAsset*> items_;
  std::unique_ptr<Decoded[]> decoded_;
};

enum class Encoding { kIdentity, kBrotli, kGzip };

// The form to send for a request's Accept-Encoding: brotli, else gzip, when the client takes it
// (a q-value of 0 refuses) and that form exists.
Encoding choose_encoding(std::string_view accept_encoding, bool have_brotli, bool have_gzip);

struct ServedAsset {
  std::string key;           // the table key that matched, e.g. "/index.html"
  std::string content_type;  // with "; charset=utf-8" for text kinds
  // The bytes before compression, and the forms prepared at build time (empty when a form would
  // not be smaller). All stay valid as long as the table does.
  std::string_view body;
  std::string_view brotli;
  std::string_view gzip;
  std::string etag;  // strong entity tag with its quotes, or empty
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

// Percent-decodes a URL path; malformed escapes stay as written, invalid UTF-8 is replaced.
std::string percent_decode(std::string_view text);

// The content type for a key, chosen by its extension.
std::string content_type_for(std::string_view key);

// Resolves a request path (still percent-encoded, without query) to an asset and answers it.
// Every answer gets nosniff and a cache rule: a content-hashed file may be kept for a year
// unchanged, anything else (the page above all) is checked again on every load. HTML also gets
// `page_policy` as its Content-Security-Policy and may not be framed. A path that names no
// asset gets the page, unless its last segment looks like a file name ("x.js"): that is
// "asset not found: <path>", as is any path when not even the page exists.
common::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                        const std::string& page_policy);

}  // namespace shell
