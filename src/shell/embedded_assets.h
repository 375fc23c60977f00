// The interface build, compiled in: per file, keyed by its absolute path, the brotli stream it
// is stored as and, prepared with it at build time, what serving needs so that it never
// compresses: a gzip member (when it is smaller than the file), the size before compression, an
// entity tag and whether the name carries a content hash.
#pragma once

#include <cstddef>

namespace shell {

struct EmbeddedAsset {
  const char* path;                     // "/index.html", "/assets/…"
  const unsigned char* data;            // brotli stream
  std::size_t size;                     // its bytes
  const unsigned char* gzip = nullptr;  // gzip member, or none when it would not be smaller
  std::size_t gzip_size = 0;
  std::size_t raw_size = 0;    // bytes before compression (0: not recorded)
  const char* etag = nullptr;  // strong entity tag, quotes included
  bool immutable = false;      // content-hashed name: cacheable for good
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace shell
