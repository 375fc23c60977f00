// The compact copy of a project's vectors kept on disk beside the database, so that a new process
// maps it instead of reading every stored vector. One file per project:
//   <database's folder>/<database's file name>.vectors/<case id in lower-case hex>.vcopy
// written whole to a temporary file of the same folder and renamed over the old one (a reader
// sees the old file or the new one, never a part), and trusted only when its header says so: the
// magic, the format version, the sizes, the project and the database it was made from, and two
// CRC-32 checksums (header and body). What the copy is current for is the project's count of
// vector changes (db/vector_generations.h) at the time it was made.
//
// Layout (little-endian; tests/data/vector_copy_format.json describes it for both readers):
//   header, 4,096 bytes: magic "VTVCOPY\n", u32 version 1, u32 dimensions 256, u32 chunk rows
//     1,024, u32 header bytes 4,096, u64 rows, i64 generation, u64 database device, u64 database
//     inode, u64 file bytes, u32 document names, u32 section names, u64 name bytes, u32 body
//     CRC-32, u32 case id bytes, the case id; u32 header CRC-32 of the first 4,092 bytes last.
//   body: the codes, one chunk of 256 x 1,024 bytes per 1,024 rows (dimension pair p of row r at
//     p * 2,048 + 2r, the odd dimension one byte after the even one); the rows' scales (f32),
//     padded to 8 bytes; their vector rowids (i64); document and section numbers (u32 each; 0 =
//     none), padded to 8; the names (u32 length and bytes each), documents then sections, numbers
//     from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace search {

inline constexpr std::uint32_t kVectorCopyVersion = 1;
inline constexpr std::size_t kVectorCopyHeaderBytes = 4096;

struct DatabaseIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DatabaseIdentity&) const = default;
};
std::optional<DatabaseIdentity> database_identity(const std::filesystem::path& db_path);

std::filesystem::path vector_copy_folder(const std::filesystem::path& db_path);
std::filesystem::path vector_copy_path(const std::filesystem::path& db_path,
                                       const std::string& case_id);

// What a copy holds, to be written.
struct VectorCopyContent {
  std::string case_id;
  std::int64_t generation = 0;
  DatabaseIdentity database;
  std::size_t rows = 0;
  std::vector<const std::int8_t*> chunks;  // ceil(rows / 1,024) chunks of 256 x 1,024 codes
  const float* scales = nullptr;
  const std::int64_t* rowid = nullptr;
  const std::uint32_t* doc = nullptr;
  const std::uint32_t* section = nullptr;
  const std::vector<std::string>* doc_names = nullptr;      // [0] is "" (none), not written
  const std::vector<std::string>* section_names = nullptr;  // likewise
};

// Writes the copy to a temporary file beside `path`, flushes it and renames it over `path`.
// False when any step fails (the temporary file is removed then).
bool write_vector_copy(const std::filesystem::path& path, const VectorCopyContent& content);

// A copy mapped privately (writable pages are this process's own: changes never reach the file).
class MappedVectorCopy {
 public:
  MappedVectorCopy() = default;
  MappedVectorCopy(MappedVectorCopy&& other) noexcept;
  MappedVectorCopy& operator=(MappedVectorCopy&& other) noexcept;
  MappedVectorCopy(const MappedVectorCopy&) = delete;
  MappedVectorCopy& operator=(const MappedVectorCopy&) = delete;
  ~MappedVectorCopy();

  std::size_t rows = 0;
  std::int64_t generation = 0;
  std::int8_t* codes = nullptr;  // inside the mapping; chunk c at c * 256 * 1,024
  const float* scales = nullptr;
  const std::int64_t* rowid = nullptr;
  const std::uint32_t* doc = nullptr;
  const std::uint32_t* section = nullptr;
  std::vector<std::string> doc_names{""};
  std::vector<std::string> section_names{""};
  std::size_t mapped_bytes() const { return bytes_; }

 private:
  friend std::optional<MappedVectorCopy> map_vector_copy(const std::filesystem::path&,
                                                         const std::string&,
                                                         const DatabaseIdentity&, std::string*);
  void* base_ = nullptr;
  std::size_t bytes_ = 0;
};

// The copy at `path` when it is whole and made from this database for this project: its
// magic, version, sizes, identity and checksums all hold. Otherwise none, with the reason in
// `why` when given ("missing", "corrupt: ...", "another database", ...).
std::optional<MappedVectorCopy> map_vector_copy(const std::filesystem::path& path,
                                                const std::string& case_id,
                                                const DatabaseIdentity& database,
                                                std::string* why = nullptr);

// Removes the temporary files left in the folder by processes that are gone (a temporary file's
// name carries its writer's process id; those of live processes are left alone).
void sweep_vector_copy_temporaries(const std::filesystem::path& folder);

// CRC-32 (the zlib polynomial) of a buffer, worked on several threads for a large one.
std::uint32_t vector_copy_crc(const void* data, std::size_t bytes);

}  // namespace search
