/*
 * Turns a project's vectors into one checksummed file and maps such a file back into memory.
 * Writing and mapping both take their offsets from Sections and from the header field offsets, so
 * a layout change made there reaches both sides, while the order of the writes must be kept in
 * step by hand. The writer streams the body first, summing it as it goes, and fills in the header
 * last; the reader checks the header, then the sizes, then the body, and only then hands out
 * pointers into the mapping. Temporary names carry the writer's process id, which the sweep reads
 * back to tell abandoned files from live ones.
 */
#include "search/vector_copy_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "proc_util/cores.h"

namespace search {
namespace {

// Fields and whole arrays go to and from the file as raw memory with no byte swapping, so the
// build must stop on a big-endian machine.
static_assert(std::endian::native == std::endian::little, "the copy is little-endian");

constexpr char kMagic[8] = {'V', 'T', 'V', 'C', 'O', 'P', 'Y', '\n'};
constexpr std::size_t kDims = 256;
constexpr std::size_t kChunkRows = 1024;
constexpr std::size_t kChunkBytes = kDims * kChunkRows;
// The header checksum fills the last four bytes, at 4,092, and covers all those before it. The
// case id starts at 88, so it can take at most 4,092 - 88 = 4,004 bytes.
constexpr std::size_t kHeaderCrcAt = kVectorCopyHeaderBytes - 4;
constexpr std::size_t kCaseAt = 88;
// The writer puts this mark before the process id and the sweep searches for it; both must use the
// same text.
constexpr const char* kTempMark = ".tmp-";

// Header fields, at their offsets.
enum Field : std::size_t {
  kVersionAt = 8,
  kDimsAt = 12,
  kChunkRowsAt = 16,
  kHeaderBytesAt = 20,
  kRowsAt = 24,
  kGenerationAt = 32,
  kDeviceAt = 40,
  kInodeAt = 48,
  kFileBytesAt = 56,
  kDocNamesAt = 64,
  kSectionNamesAt = 68,
  kNameBytesAt = 72,
  kBodyCrcAt = 80,
  kCaseBytesAt = 84,
};

// Rounds up to a multiple of 8: 12 becomes 16, and 16 stays 16.
std::size_t pad8(std::size_t n) { return (n + 7) / 8 * 8; }

// Where each section starts, for a number of rows.
struct Sections {
  // Byte offsets from the start of the file. With 3 rows: codes 4,096, scales 266,240 (one whole
  // chunk later), rowid 266,256 (12 bytes of scales padded to 16), doc 266,280, section 266,292,
  // names 266,304. The 8-byte rowids stay aligned, which lets the reader use the arrays in place.
  std::size_t codes, scales, rowid, doc, section, names, end;
  Sections(std::size_t rows, std::size_t name_bytes) {
    codes = kVectorCopyHeaderBytes;
    scales = codes + (rows + kChunkRows - 1) / kChunkRows * kChunkBytes;
    rowid = scales + pad8(rows * 4);
    doc = rowid + rows * 8;
    section = doc + rows * 4;
    names = pad8(section + rows * 4);
    end = names + name_bytes;
  }
};

// Goes through memcpy because a name's length can fall on any byte offset, where a direct load or
// store of a wider type would be undefined.
template <typename T>
void put(unsigned char* at, T v) {
  std::memcpy(at, &v, sizeof v);
}
template <typename T>
T get(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// zlib takes a 32-bit length, so a larger buffer is fed in steps of at most 1 GiB; a size_t passed
// straight through could be cut short. The running value is carried from step to step, giving the
// same sum as one call.
std::uint32_t crc_of(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const auto step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, step));
    p += step;
    n -= step;
  }
  return crc;
}

// Sums the whole buffer once up front, so partial writes and retries cannot count bytes twice. A
// write may take fewer bytes than asked, hence the loop; an interrupted one is tried again, and a
// return of 0 counts as failure rather than looping forever.
bool write_all(int fd, const void* data, std::size_t n, std::uint32_t* crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (crc) *crc = crc_of(*crc, p, n);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Makes any case id usable as a file name: "a/" becomes "612f", so a slash cannot add a folder
// level and different ids cannot share a name.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs to
// another user. Ids of 0 or less are refused first, since kill() takes them as process groups.
bool process_alive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::uint32_t vector_copy_crc(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  constexpr std::size_t kPiece = std::size_t{32} << 20;
  const std::size_t hw = proc_util::usable_cores();
  // One part per started 32 MiB, at most four and no more than the usable cores: 70 MiB gives 3
  // parts on a machine with enough cores. An empty buffer gives 0 parts and takes the
  // single-threaded path below.
  const std::size_t parts = std::min<std::size_t>({4, hw, (bytes + kPiece - 1) / kPiece});
  const std::uint32_t start = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  if (parts <= 1) return crc_of(start, p, bytes);
  const std::size_t each = bytes / parts;
  std::vector<std::uint32_t> crcs(parts);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < parts; ++i) {
    // The last part also takes the remainder of the division, so the parts cover the buffer
    // without gap or overlap.
    const std::size_t from = i * each, to = i + 1 == parts ? bytes : (i + 1) * each;
    // Each thread writes only its own element of a vector that is already at full size, so no lock
    // is needed before the joins.
    threads.emplace_back([&, i, from, to] { crcs[i] = crc_of(start, p + from, to - from); });
  }
  crcs[0] = crc_of(start, p, each);
  for (auto& t : threads) t.join();
  std::uint32_t crc = crcs[0];
  for (std::size_t i = 1; i < parts; ++i) {
    const std::size_t len = (i + 1 == parts ? bytes : (i + 1) * each) - i * each;
    // Joins the sums in buffer order; zlib needs the length of the right-hand part to shift the
    // left-hand sum past it. The result equals one pass over the whole buffer, so the number of
    // cores never changes the checksum.
    crc = static_cast<std::uint32_t>(::crc32_combine(crc, crcs[i], static_cast<z_off_t>(len)));
  }
  return crc;
}

// Follows symbolic links, so a link and its target give the same identity. None when the file
// cannot be examined.
std::optional<DatabaseIdentity> database_identity(const std::filesystem::path& db_path) {
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return std::nullopt;
  return DatabaseIdentity{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};
}

std::filesystem::path vector_copy_folder(const std::filesystem::path& db_path) {
  auto folder = db_path.parent_path();
  return folder / (db_path.filename().string() + ".vectors");
}

std::filesystem::path vector_copy_path(const std::filesystem::path& db_path,
                                       const std::string& case_id) {
  return vector_copy_folder(db_path) / (hex(case_id) + ".vcopy");
}

bool write_vector_copy(const std::filesystem::path& path, const VectorCopyContent& c) {
  std::error_code ec;
  // The error is not looked at here: if the folder is still absent, opening the temporary file
  // below fails and the function returns false.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (c.case_id.size() > kHeaderCrcAt - kCaseAt) return false;
  std::string names;
  auto add_names = [&](const std::vector<std::string>* list) {
    if (!list) return std::uint32_t{0};
    // Entry 0 stands for "no name" and is skipped, so the count returned is one less than the
    // list's size, and 0 for an empty or null list.
    for (std::size_t i = 1; i < list->size(); ++i) {
      unsigned char len[4];
      put<std::uint32_t>(len, static_cast<std::uint32_t>((*list)[i].size()));
      names.append(reinterpret_cast<const char*>(len), 4);
      names += (*list)[i];
    }
    return static_cast<std::uint32_t>(list->size() > 0 ? list->size() - 1 : 0);
  };
  const std::uint32_t doc_count = add_names(c.doc_names);
  const std::uint32_t section_count = add_names(c.section_names);
  const Sections at(c.rows, names.size());

  std::mt19937_64 rng(std::random_device{}());
  // Process id and random number keep writers apart, and O_EXCL makes a remaining clash fail
  // instead of sharing a file.
  const std::string temp = path.string() + kTempMark + std::to_string(::getpid()) + "-" +
                           std::to_string(rng() & 0xffffffffu);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::vector<unsigned char> header(kVectorCopyHeaderBytes, 0);
  // Holds the header's place with zeros, because the body's checksum is known only after the body
  // is written. A file abandoned before the end lacks the magic and cannot be mapped.
  ok = ok && write_all(fd, header.data(), header.size(), nullptr);  // filled in at the end
  std::uint32_t body = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  const std::vector<std::int8_t> zeros(kChunkBytes, 0);
  const std::size_t chunks = (c.rows + kChunkRows - 1) / kChunkRows;
  for (std::size_t i = 0; ok && i < chunks; ++i) {
    // A chunk that is absent or null is written as zeros, so the file keeps the size that Sections
    // computed from the row count.
    const std::int8_t* chunk = i < c.chunks.size() && c.chunks[i] ? c.chunks[i] : zeros.data();
    ok = write_all(fd, chunk, kChunkBytes, &body);
  }
  const unsigned char pad[8] = {};
  // Writes one array and pads it with zeros up to `end`, the next section's start, measured by the
  // file position. The calls must therefore follow the order of Sections. Padding enters the body
  // checksum too, as the reader sums everything after the header. At most 4 bytes are needed: an
  // odd number of 4-byte scales.
  auto section = [&](const void* data, std::size_t bytes, std::size_t end) {
    if (!ok) return;
    if (bytes > 0) ok = write_all(fd, data, bytes, &body);
    const std::size_t written = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
    if (ok && written < end) ok = write_all(fd, pad, end - written, &body);
  };
  section(c.scales, c.rows * 4, at.rowid);
  section(c.rowid, c.rows * 8, at.doc);
  section(c.doc, c.rows * 4, at.section);
  section(c.section, c.rows * 4, at.names);
  section(names.data(), names.size(), at.end);

  std::memcpy(header.data(), kMagic, 8);
  put<std::uint32_t>(&header[kVersionAt], kVectorCopyVersion);
  put<std::uint32_t>(&header[kDimsAt], kDims);
  put<std::uint32_t>(&header[kChunkRowsAt], kChunkRows);
  put<std::uint32_t>(&header[kHeaderBytesAt], kVectorCopyHeaderBytes);
  put<std::uint64_t>(&header[kRowsAt], c.rows);
  put<std::int64_t>(&header[kGenerationAt], c.generation);
  put<std::uint64_t>(&header[kDeviceAt], c.database.device);
  put<std::uint64_t>(&header[kInodeAt], c.database.inode);
  put<std::uint64_t>(&header[kFileBytesAt], at.end);
  put<std::uint32_t>(&header[kDocNamesAt], doc_count);
  put<std::uint32_t>(&header[kSectionNamesAt], section_count);
  put<std::uint64_t>(&header[kNameBytesAt], names.size());
  put<std::uint32_t>(&header[kBodyCrcAt], body);
  put<std::uint32_t>(&header[kCaseBytesAt], static_cast<std::uint32_t>(c.case_id.size()));
  std::memcpy(&header[kCaseAt], c.case_id.data(), c.case_id.size());
  // Must come after every other field is set, since it covers them all.
  put<std::uint32_t>(
      &header[kHeaderCrcAt],
      crc_of(static_cast<std::uint32_t>(::crc32(0, nullptr, 0)), header.data(), kHeaderCrcAt));
  // pwrite() at offset 0 replaces the placeholder.
  ok = ok && ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  // Flushed before the rename; otherwise a crash could leave the final name pointing at contents
  // that never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close() stands first so that it runs even when an earlier step failed; its own error fails the
  // write as well.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself survives a crash once the folder is flushed.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The default member initializers have already set base_ to null, so the assignment finds no old
// mapping to release.
MappedVectorCopy::MappedVectorCopy(MappedVectorCopy&& other) noexcept { *this = std::move(other); }

MappedVectorCopy& MappedVectorCopy::operator=(MappedVectorCopy&& other) noexcept {
  if (this != &other) {
    // Releases this object's own mapping before taking over the other's; the self-assignment test
    // above keeps it from unmapping what it is about to keep.
    if (base_) ::munmap(base_, bytes_);
    rows = other.rows;
    generation = other.generation;
    codes = other.codes;
    scales = other.scales;
    rowid = other.rowid;
    doc = other.doc;
    section = other.section;
    doc_names = std::move(other.doc_names);
    section_names = std::move(other.section_names);
    // Emptying the source leaves one owner, so the region is unmapped once. The source's array
    // pointers are not cleared and must not be used after the move.
    base_ = std::exchange(other.base_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MappedVectorCopy::~MappedVectorCopy() {
  if (base_) ::munmap(base_, bytes_);
}

std::optional<MappedVectorCopy> map_vector_copy(const std::filesystem::path& path,
                                                const std::string& case_id,
                                                const DatabaseIdentity& database,
                                                std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<MappedVectorCopy> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("missing");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kVectorCopyHeaderBytes) {
    ::close(fd);
    return fail("corrupt: shorter than its header");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // A private mapping may be writable although the file was opened read-only; this is what lets
  // `codes` be handed out as non-const. The mapping stays valid after the descriptor is closed.
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return fail("unreadable");
  // From here `m` owns the mapping, so every failing return below unmaps it through the
  // destructor.
  MappedVectorCopy m;
  m.base_ = base;
  m.bytes_ = size;
  const auto* h = static_cast<const unsigned char*>(base);
  if (std::memcmp(h, kMagic, 8) != 0) return fail("corrupt: not a vector copy");
  // Checked before the other fields are read, so a damaged header is reported as corrupt and not
  // as another version or project.
  if (get<std::uint32_t>(h + kHeaderCrcAt) !=
      crc_of(static_cast<std::uint32_t>(::crc32(0, nullptr, 0)), h, kHeaderCrcAt))
    return fail("corrupt: header checksum");
  if (get<std::uint32_t>(h + kVersionAt) != kVectorCopyVersion) return fail("another version");
  if (get<std::uint32_t>(h + kDimsAt) != kDims ||
      get<std::uint32_t>(h + kChunkRowsAt) != kChunkRows ||
      get<std::uint32_t>(h + kHeaderBytesAt) != kVectorCopyHeaderBytes)
    return fail("another layout");
  const std::uint32_t case_bytes = get<std::uint32_t>(h + kCaseBytesAt);
  // The length is tested first, so that building the string cannot read past the header's case id
  // area.
  if (case_bytes > kHeaderCrcAt - kCaseAt ||
      std::string(reinterpret_cast<const char*>(h + kCaseAt), case_bytes) != case_id)
    return fail("another project");
  if (get<std::uint64_t>(h + kDeviceAt) != database.device ||
      get<std::uint64_t>(h + kInodeAt) != database.inode)
    return fail("another database");
  const std::uint64_t rows = get<std::uint64_t>(h + kRowsAt);
  const std::uint64_t name_bytes = get<std::uint64_t>(h + kNameBytesAt);
  // These limits keep the offset arithmetic in Sections from wrapping around 64 bits, which could
  // otherwise make a false row count match the file size.
  if (rows > (std::uint64_t{1} << 40) || name_bytes > size) return fail("corrupt: sizes");
  const Sections at(rows, name_bytes);
  if (get<std::uint64_t>(h + kFileBytesAt) != size || at.end != size) return fail("corrupt: size");
  // Reads the whole body, so mapping a copy costs a pass over the file.
  if (get<std::uint32_t>(h + kBodyCrcAt) !=
      vector_copy_crc(h + kVectorCopyHeaderBytes, size - kVectorCopyHeaderBytes))
    return fail("corrupt: body checksum");
  auto* bytes = static_cast<unsigned char*>(base);
  m.rows = rows;
  m.generation = get<std::int64_t>(h + kGenerationAt);
  m.codes = reinterpret_cast<std::int8_t*>(bytes + at.codes);
  m.scales = reinterpret_cast<const float*>(bytes + at.scales);
  m.rowid = reinterpret_cast<const std::int64_t*>(bytes + at.rowid);
  m.doc = reinterpret_cast<const std::uint32_t*>(bytes + at.doc);
  m.section = reinterpret_cast<const std::uint32_t*>(bytes + at.section);
  const std::uint32_t docs = get<std::uint32_t>(h + kDocNamesAt);
  const std::uint32_t sections = get<std::uint32_t>(h + kSectionNamesAt);
  std::size_t p = at.names;
  // Added as 64-bit numbers, since two 32-bit counts could wrap. The lists already hold "" at 0,
  // so the first name appended gets number 1, as the rows refer to it.
  for (std::uint64_t i = 0; i < std::uint64_t{docs} + sections; ++i) {
    if (p + 4 > size) return fail("corrupt: names");
    const std::uint32_t len = get<std::uint32_t>(bytes + p);
    // Both the length field and the bytes it announces must lie inside the file before they are
    // read; the names must then end exactly at the file's end.
    if (p + 4 + len > size) return fail("corrupt: names");
    (i < docs ? m.doc_names : m.section_names)
        .emplace_back(reinterpret_cast<const char*>(bytes + p + 4), len);
    p += 4 + len;
  }
  if (p != size) return fail("corrupt: names");
  for (std::size_t r = 0; r < rows; ++r) {
    // A number equal to the count is valid because numbering starts at 1: with 2 documents, 0, 1
    // and 2 pass and 3 fails. Later indexing into the name lists relies on this.
    if (m.doc[r] > docs || m.section[r] > sections) return fail("corrupt: numbers");
    // Rowids must strictly ascend, so duplicates fail too; scoring from the database walks its
    // rows once, forward, and would miss a rowid that went back.
    if (r > 0 && m.rowid[r] <= m.rowid[r - 1]) return fail("corrupt: row order");
  }
  return m;
}

void sweep_vector_copy_temporaries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const auto mark = name.find(kTempMark);
    if (mark == std::string::npos) continue;
    const std::string rest = name.substr(mark + std::strlen(kTempMark));
    const auto dash = rest.find('-');
    if (dash == std::string::npos) continue;
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    // The digits must end exactly at the dash: "4242-99" gives process 4242, while "42x-99" is
    // left alone as a name this code did not make.
    if (end != rest.c_str() + dash) continue;
    // This process's own files are skipped because another of its threads may be writing one.
    if (pid == ::getpid() || process_alive(pid)) continue;  // its writer may still be at it
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace search
