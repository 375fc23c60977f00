// The built-in local text embedding, model "local-legal-tfidf-256": legal concept hits, CJK
// character n-grams and ASCII words hashed into 256 signed buckets, scaled to unit length.
// The sidecar's `embed` verb computes block vectors with its own copy of this function and both
// give the same bytes for the same text (the golden table in tests/data checks both).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace search {

inline constexpr std::string_view kBuiltinModelId = "local-legal-tfidf-256";
inline constexpr std::size_t kBuiltinDimensions = 256;
// The stored form: 256 little-endian single-precision values, no header.
inline constexpr std::size_t kBuiltinBlobBytes = kBuiltinDimensions * 4;

using EmbeddingVector = std::array<float, kBuiltinDimensions>;

// All zeros for blank text or text without any feature, else unit length. Pure; never fails.
EmbeddingVector embed_text_local_builtin(std::string_view text);

// The 1,024-byte stored form of a vector.
std::string to_blob(const EmbeddingVector& v);

}  // namespace search
