// One project's vectors as the cache holds them (ProjectVectors), and the two tests of a stored
// row that the cache and the scan share. Used only inside search: vector_scan.cpp, vector_cache.cpp
// and vector_copy_disk.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "search/vector_copy_file.h"
#include "search/vector_scan.h"

namespace search {

// Whether no value of a stored vector's 256 floats has an exponent of all ones (an infinity or a
// NaN).
bool all_finite(const unsigned char* bytes);

// Whether the row's vector was made from its block's current text (columns: digest, text), and
// the block holds a word: a lone page number or mark is no candidate of a meaning search.
bool vector_is_candidate(const db::Statement& st, int digest_col);

// One project's usable vectors, in rowid order: the compact copy, and where each row's exact
// floats are stored. Rows that cannot score (unusable, or gone since) stay as rows that never
// score, so that a later change of the same row is found in its place.
struct ProjectVectors {
  std::vector<std::int64_t> rowid;     // of block_vectors, ascending
  std::vector<std::uint32_t> doc;      // index into doc_names; 0 = none
  std::vector<std::uint32_t> section;  // index into section_names; 0 = none
  std::vector<std::string> doc_names{""};
  std::vector<std::string> section_names{""};
  std::unordered_map<std::string, std::uint32_t> doc_index, section_index;
  VectorTable table;
  // A small project's exact floats (256 a row) and block ids too, so that its best rows are
  // scored again without reading the database; empty for a larger one.
  std::vector<float> exact;
  std::vector<std::string> block_id;
  std::optional<MappedVectorCopy> file;  // the copy on disk the codes are mapped from
  std::int64_t generation = 0;           // the project's count of vector changes it holds
  bool counted = false;                  // whether `generation` is a count (else none was kept)
  std::optional<std::int64_t> file_generation;  // of the copy on disk, when it is current
  std::size_t since_file = 0;                   // rows changed since the copy on disk was made
  // Searches read under a shared lock; bringing the copy up to date takes it whole.
  mutable std::shared_mutex mu;

  static constexpr std::size_t kRowBytes = sizeof(std::int64_t) + 2 * sizeof(std::uint32_t);
  std::size_t bytes() const {
    std::size_t ids = 0;
    for (const auto& id : block_id) ids += sizeof(std::string) + id.capacity();
    return table.bytes() + rowid.capacity() * kRowBytes + exact.capacity() * sizeof(float) + ids;
  }
  std::uint32_t intern(std::vector<std::string>& names,
                       std::unordered_map<std::string, std::uint32_t>& index,
                       const std::optional<std::string>& v) {
    if (!v) return 0;
    auto [it, inserted] = index.emplace(*v, static_cast<std::uint32_t>(names.size()));
    if (inserted) names.push_back(*v);
    return it->second;
  }
  void index_names() {
    for (std::uint32_t i = 1; i < doc_names.size(); ++i) doc_index.emplace(doc_names[i], i);
    for (std::uint32_t i = 1; i < section_names.size(); ++i)
      section_index.emplace(section_names[i], i);
  }
};

// Projects of up to this many vectors keep their exact floats in memory (1 KiB a row).
constexpr std::size_t kExactCopyRows = 32768;

}  // namespace search
