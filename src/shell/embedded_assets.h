// The interface build, compiled in: one brotli stream per file, keyed by its absolute path.
#pragma once

#include <cstddef>

namespace shell {

struct EmbeddedAsset {
  const char* path;            // "/index.html", "/assets/…"
  const unsigned char* data;   // brotli stream
  std::size_t size;            // stored bytes
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace shell
