/*
 * Copies one named stream out of a compound file already in memory. read_stream works in a fixed
 * order because each step needs the one before: the header gives the sector sizes, the header and
 * DIFAT list the FAT sectors, the FAT gives the directory and mini FAT chains, and the directory
 * gives the stream's start and size. Container holds the tables loaded so far, and its read
 * methods turn a start sector and a size into bytes. A failed check returns an error rather than
 * partial data.
 */
#include "native_doc/cfb_reader.h"

#include <cstdint>
#include <vector>

#include "native_doc/binary_cursor.h"

namespace native_doc::cfb {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFFu;
// Largest value taken as a real sector number; the values above it are markers such as the two
// before.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFAu;

// Keeps only a view of the file, so the caller's bytes must outlive it; the strings its read
// methods return are copies.
struct Container {
  std::string_view file;
  std::size_t sector_size = 512;
  std::size_t mini_sector_size = 64;
  std::uint32_t mini_cutoff = 4096;
  // Entry n names the sector that follows sector n in its chain, or holds a marker.
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> mini_fat;
  std::string mini_stream;

  // An upper bound, used to stop the DIFAT walk: 1536 bytes in 512-byte sectors give 3, though 2
  // follow the header.
  std::size_t sector_count() const {
    return file.size() <= sector_size ? 0 : (file.size() - sector_size) / sector_size + 1;
  }
  std::string_view sector(std::uint32_t n) const {
    // The header takes the place of one sector, so with 512-byte sectors sector 0 begins at offset
    // 512.
    const std::size_t off = (static_cast<std::size_t>(n) + 1) * sector_size;
    if (n > kMaxRegSect || off >= file.size()) return {};
    return file.substr(off, std::min(sector_size, file.size() - off));
  }
  // The sectors of a chain, in order; an error on a loop or a sector outside the file.
  common::Result<std::vector<std::uint32_t>> chain(std::uint32_t start,
                                                   const std::vector<std::uint32_t>& table) const {
    std::vector<std::uint32_t> out;
    std::uint32_t s = start;
    while (s != kEndOfChain) {
      // A chain without repeats cannot be longer than its table, so a longer one must loop. The
      // range test also rejects markers other than kEndOfChain.
      if (s >= table.size() || out.size() > table.size()) {
        return common::Error{"Cfb error: broken sector chain"};
      }
      out.push_back(s);
      s = table[s];
    }
    return out;
  }
  common::Result<std::string> read_chain(std::uint32_t start, std::uint64_t size) const {
    // The size is only what the directory entry claims, so it is checked before it decides how
    // much memory to reserve.
    if (size > file.size()) return common::Error{"Cfb error: stream larger than the file"};
    auto sectors = chain(start, fat);
    if (!sectors.ok()) return sectors.failure();
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    for (auto s : sectors.value()) {
      auto data = sector(s);
      if (data.empty()) return common::Error{"Cfb error: sector outside the file"};
      out.append(data);
      if (out.size() >= size) break;
    }
    if (out.size() < size) return common::Error{"Cfb error: stream shorter than recorded"};
    // Whole sectors were collected: a 700-byte stream in 512-byte sectors arrives as 1024 bytes
    // and is cut back here.
    out.resize(static_cast<std::size_t>(size));
    return out;
  }
  common::Result<std::string> read_mini(std::uint32_t start, std::uint64_t size) const {
    auto sectors = chain(start, mini_fat);
    if (!sectors.ok()) return sectors.failure();
    std::string out;
    for (auto s : sectors.value()) {
      // The mini stream has no header, so mini sector 3 begins at 3 * 64 = 192. The range test
      // must come before append, which throws on an offset past the end.
      const std::size_t off = static_cast<std::size_t>(s) * mini_sector_size;
      if (off >= mini_stream.size())
        return common::Error{"Cfb error: mini sector outside the stream"};
      out.append(mini_stream, off, mini_sector_size);
      if (out.size() >= size) break;
    }
    if (out.size() < size) return common::Error{"Cfb error: stream shorter than recorded"};
    out.resize(static_cast<std::size_t>(size));
    return out;
  }
};

std::vector<std::uint32_t> u32_array(std::string_view bytes) {
  std::vector<std::uint32_t> out;
  Cursor c(bytes);
  while (c.left() >= 4) out.push_back(c.u32());
  return out;
}

bool name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

common::Result<std::string> read_stream(std::string_view file, std::string_view name) {
  static constexpr std::string_view kSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
  if (file.size() < 512 || file.substr(0, 8) != kSignature) {
    return common::Error{"Cfb error: not a compound document"};
  }
  Container box;
  box.file = file;
  Cursor h(file.substr(0, 512));
  h.skip(0x1E);
  const std::uint16_t sector_shift = h.u16();
  const std::uint16_t mini_shift = h.u16();
  if ((sector_shift != 9 && sector_shift != 12) || mini_shift != 6) {
    return common::Error{"Cfb error: unsupported sector size"};
  }
  box.sector_size = std::size_t{1} << sector_shift;
  box.mini_sector_size = std::size_t{1} << mini_shift;
  h.skip(6);  // reserved
  h.u32();    // directory sectors (version 4 only)
  const std::uint32_t fat_sectors = h.u32();
  const std::uint32_t first_dir = h.u32();
  h.u32();  // transaction signature
  box.mini_cutoff = h.u32();
  const std::uint32_t first_mini_fat = h.u32();
  const std::uint32_t mini_fat_sectors = h.u32();
  std::uint32_t difat_next = h.u32();
  const std::uint32_t difat_sectors = h.u32();

  // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<std::uint32_t> fat_list;
  // These slots fill the rest of the 512-byte header: 76 bytes read so far plus 109 * 4.
  for (int i = 0; i < 109; ++i) {
    const std::uint32_t s = h.u32();
    if (s <= kMaxRegSect) fat_list.push_back(s);
  }
  // The last number of a DIFAT sector links to the next one, so a 512-byte sector lists 127 FAT
  // sectors.
  const std::size_t per_difat = box.sector_size / 4 - 1;
  for (std::uint32_t i = 0; i < difat_sectors && difat_next <= kMaxRegSect; ++i) {
    auto data = box.sector(difat_next);
    if (data.size() < box.sector_size) return common::Error{"Cfb error: damaged DIFAT"};
    auto entries = u32_array(data);
    for (std::size_t k = 0; k < per_difat; ++k) {
      if (entries[k] <= kMaxRegSect) fat_list.push_back(entries[k]);
    }
    difat_next = entries[per_difat];
    // The count in the header may be far too large and the links may loop, so the file's own size
    // also limits the walk.
    if (i > box.sector_count()) return common::Error{"Cfb error: damaged DIFAT"};
  }
  if (fat_list.size() > fat_sectors) fat_list.resize(fat_sectors);
  // The order must be kept, since a position in the joined table is a sector number: with 512-byte
  // sectors, the second FAT sector starts at entry 128.
  for (auto s : fat_list) {
    auto data = box.sector(s);
    if (data.size() < box.sector_size)
      return common::Error{"Cfb error: FAT sector outside the file"};
    auto part = u32_array(data);
    box.fat.insert(box.fat.end(), part.begin(), part.end());
  }

  // Directory entries: 128 bytes each.
  auto sectors = box.chain(first_dir, box.fat);
  if (!sectors.ok()) return sectors.failure();
  std::string dir;
  for (auto s : sectors.value()) dir.append(box.sector(s));

  if (mini_fat_sectors > 0 && first_mini_fat != kEndOfChain && first_mini_fat != kFreeSect) {
    auto mf = box.chain(first_mini_fat, box.fat);
    if (!mf.ok()) return mf.failure();
    for (auto s : mf.value()) {
      auto part = u32_array(box.sector(s));
      box.mini_fat.insert(box.mini_fat.end(), part.begin(), part.end());
    }
  }

  bool root_seen = false;
  for (std::size_t off = 0; off + 128 <= dir.size(); off += 128) {
    Cursor e(std::string_view(dir).substr(off, 128));
    auto raw_name = e.bytes(64);
    const std::uint16_t name_len = e.u16();
    const std::uint8_t type = e.u8();
    // The 67 bytes read so far end at 0x43; the start sector is at 0x74.
    e.skip(0x74 - 0x43);
    const std::uint32_t start = e.u32();
    // With 512-byte sectors only the low 32 bits of the size count.
    const std::uint64_t size = e.u64() & (box.sector_size == 512 ? 0xFFFFFFFFull : ~0ull);
    // The root entry's chain holds the mini stream, which has to be loaded before a small stream
    // can be read from it.
    if (type == 5 && !root_seen) {
      root_seen = true;
      if (size > 0) {
        auto mini = box.read_chain(start, size);
        if (!mini.ok()) return mini.failure();
        box.mini_stream = std::move(mini.value());
      }
      continue;
    }
    if (type != 2 || name_len < 2 || name_len > 64) continue;
    Cursor nc(raw_name);
    // The recorded length is in bytes and includes the terminator: 18 means 9 units, of which 8
    // are the name.
    std::string entry_name = nc.utf16(name_len / 2 - 1);
    if (!name_equals(entry_name, name)) continue;
    // With a cutoff of 4096, a stream of 4095 bytes is read from the mini stream and one of 4096
    // from ordinary sectors.
    if (size < box.mini_cutoff) return box.read_mini(start, size);
    return box.read_chain(start, size);
  }
  return common::Error{"Cfb error: no stream named " + std::string(name)};
}

}  // namespace native_doc::cfb
