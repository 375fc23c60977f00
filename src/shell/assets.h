// Serving the compiled-in interface: one set of path rules, content types and headers shared by
// the window's application scheme and the browser bridge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/embedded_assets.h"

namespace shell {

// An exact-match index over a table of brotli streams (the compiled-in one, or a test's).
class AssetTable {
 public:
  AssetTable(const EmbeddedAsset* items, std::size_t count);
  // The compiled-in table.
  static const AssetTable& embedded();

  bool contains(std::string_view key) const { return index_.count(key) != 0; }
  // The decompressed bytes of `key`, freshly decompressed on every call.
  common::Result<std::string> get(std::string_view key) const;

 private:
  std::unordered_map<std::string_view, const EmbeddedAsset*> index_;
};

struct ServedAsset {
  std::string key;           // the table key that matched, e.g. "/index.html"
  std::string content_type;  // with "; charset=utf-8" for text kinds
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

// Percent-decodes a URL path; malformed escapes stay as written, invalid UTF-8 is replaced.
std::string percent_decode(std::string_view text);

// The content type for a key, chosen by its extension.
std::string content_type_for(std::string_view key);

// Resolves a request path (still percent-encoded, without query) to an asset and answers it:
// HTML gets `page_policy` as its Content-Security-Policy; every answer gets nosniff.
// Fails with "asset not found: <path>" when not even the page exists.
common::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                        const std::string& page_policy);

}  // namespace shell
