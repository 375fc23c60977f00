/*
 * Builds small workbook files for tests without a spreadsheet program: .xlsx, .ods and .xlsb as
 * zip packages through libzip, and .xls as a record stream inside a compound file. The text
 * formats join XML parts and hand them to write_zip; the binary ones append to Bytes, and biff or
 * record adds each record's type and length. Cells collect shared strings as they are written, so
 * in both binary formats the string table has to follow the sheets. Sheet bodies given as XML go
 * in unescaped, while names and shared strings are escaped.
 */
#include "workbook_writers.h"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace native_doc_test {

TempDir::TempDir() {
  // Two random numbers in the name keep tests that run at the same time out of each other's
  // directory.
  std::random_device rd;
  path_ =
      fs::temp_directory_path() / ("vt_native_doc_" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload does not throw on a failed removal, which matters in a destructor; the
  // error is dropped and the directory may then stay behind.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // Binary mode keeps "\n" from being translated on platforms that do so; the tests compare exact
  // bytes and sizes.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Adds the entries in the order given and creates the parent directory first. A name that comes
// twice replaces the earlier entry because of ZIP_FL_OVERWRITE. Any libzip failure is thrown.
void write_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  fs::create_directories(p.parent_path());
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // The source refers to the caller's string and does not copy it; the final 0 tells libzip not
    // to free it. The entries must therefore live until zip_close.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("zip_file_add failed");
    }
  }
  // The archive is written here and not in zip_file_add, so this is where write errors turn up.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

// State of one made-up zip entry: how many zero bytes it has in all and how many have been handed
// out. pos stays within size.
struct Zeros {
  std::uint64_t size = 0, pos = 0;
  zip_error_t error;
};

// Callback through which libzip pulls an entry of zeros piece by piece, so that a very large entry
// needs no buffer of its own size. ud is the Zeros object passed to zip_source_function.
zip_int64_t zeros_source(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Starting over at 0 lets the source be opened and read more than once.
      z->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Capped at what is left: with size 10 and len 8 the calls give 8, then 2, then 0, and 0
      // tells libzip that the data has ended.
      const zip_uint64_t n = std::min<zip_uint64_t>(len, z->size - z->pos);
      std::memset(data, 0, n);
      z->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      // Only the size is marked as valid, so libzip does not rely on the other fields.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&z->error, data, len);
    case ZIP_SOURCE_FREE:
      // The Zeros object belongs to the caller's stack frame, so there is nothing to release.
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list of supported commands ends with -1. Seeking is not among them, so the source is
      // read from front to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

// Like write_zip, with one more entry of size zero bytes. Zeros compress to very little, so the
// file stays small while the entry unpacks to its full size. The parent directory must already
// exist.
void write_zip_with_zeros(const fs::path& p,
                          const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::string& name, std::uint64_t size) {
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& [n, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src || zip_file_add(za, n.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
      throw std::runtime_error("zip_file_add failed");
    }
  }
  // zeros_source works on this object during zip_close, so it has to stay in scope until then.
  Zeros z;
  z.size = size;
  zip_error_init(&z.error);
  zip_source_t* src = zip_source_function(za, &zeros_source, &z);
  if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
    throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

// Escapes text for element content and for attributes in double quotes, which is the only quoting
// used below; an apostrophe can stay as it is. Each input character is looked at once, so the "&"
// of an added entity is not escaped again.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace of r:id and as the prefix of the relationship types below.
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Package-level relationships: the reader finds the workbook part through this target, which is
// relative to the package root.
std::string root_rels(const std::string& workbook) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") +
         kPkgRelNs + "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
         "/officeDocument\" Target=\"" + workbook + "\"/></Relationships>";
}

// Links the workbook to its sheets, strings and styles. The ids rId1, rId2 and so on must match
// those in the workbook part, and the targets must match the part names both writers use. ext is
// "xml" or "bin".
std::string workbook_rels(std::size_t sheets, const std::string& ext) {
  std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") +
                  kPkgRelNs + "\">";
  for (std::size_t i = 0; i < sheets; ++i) {
    x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kRelNs +
         "/worksheet\" Target=\"worksheets/sheet" + std::to_string(i + 1) + "." + ext + "\"/>";
  }
  // The string and style links are written even when write_xlsx leaves those parts out.
  x += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelNs +
       "/sharedStrings\" Target=\"sharedStrings." + ext + "\"/>";
  // This target starts at the package root while the others are relative to xl/, so a reader has
  // to resolve both forms.
  x += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelNs +
       "/styles\" Target=\"/xl/styles." + ext + "\"/>";
  return x + "</Relationships>";
}

}  // namespace

// Sheet i appears in three places that must agree: the sheet list, the relationships and the part
// name, each numbered from 1. The body is placed inside the worksheet element as it is, so it must
// be well-formed XML.
void write_xlsx(const fs::path& p, const std::vector<XlsxSheet>& sheets,
                const std::vector<std::string>& shared_strings, const std::string& styles_xml,
                bool date1904) {
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml",
                     "<?xml version=\"1.0\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  parts.emplace_back("_rels/.rels", root_rels("xl/workbook.xml"));
  std::string wb = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") +
                   kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
  if (date1904) wb += "<workbookPr date1904=\"1\"/>";
  wb += "<sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    wb += "<sheet name=\"" + xml_escape(sheets[i].name) + "\" sheetId=\"" + std::to_string(i + 1) +
          "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  }
  wb += "</sheets></workbook>";
  parts.emplace_back("xl/workbook.xml", wb);
  parts.emplace_back("xl/_rels/workbook.xml.rels", workbook_rels(sheets.size(), "xml"));
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    parts.emplace_back(
        "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNs +
            "\">" + sheets[i].body + "</worksheet>");
  }
  // With no strings the part is left out altogether. Otherwise a string's position in the vector
  // is the index a cell refers to.
  if (!shared_strings.empty()) {
    std::string sst =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + kMainNs + "\">";
    // xml:space="preserve" marks leading and trailing blanks as part of the text.
    for (const auto& s : shared_strings)
      sst += "<si><t xml:space=\"preserve\">" + xml_escape(s) + "</t></si>";
    parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  }
  // Unlike a sheet body, this is the whole part, with its own root element.
  if (!styles_xml.empty()) parts.emplace_back("xl/styles.xml", styles_xml);
  write_zip(p, parts);
}

// Each pair is a table name, which is escaped, and its rows as ready XML. The body may use the
// office, table and text prefixes declared on the root element.
void write_ods(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:"
      "spreadsheet>";
  for (const auto& [name, body] : tables) {
    content += "<table:table table:name=\"" + xml_escape(name) + "\">" + body + "</table:table>";
  }
  content += "</office:spreadsheet></office:body></office:document-content>";
  write_zip(p, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                {"content.xml", content}});
}

// --- little-endian byte writing ------------------------------------------------------------

namespace {

// Appends numbers with the lowest byte first whatever the byte order of the host, since values are
// split by shifts. u8 masks its argument, so u16 can pass the whole value: 0x0809 becomes 09 08.
struct Bytes {
  std::string b;
  void u8(std::uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
  void u16(std::uint32_t v) { u8(v), u8(v >> 8); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v)), u32(static_cast<std::uint32_t>(v >> 32));
  }
  void f64(double d) {
    std::uint64_t v;
    // Copies the bit pattern of the double into an integer, so it goes out through the same shifts
    // as the others.
    std::memcpy(&v, &d, 8);
    u64(v);
  }
  void raw(const std::string& s) { b += s; }
};

// Turns UTF-8 into UTF-16 units. The lead byte alone decides the length of a sequence, so the
// input must be complete, well-formed UTF-8. For example E4 B8 AD gives 0x4, 0x38 and 0x2D, which
// join to 0x4E2D.
std::u16string to_utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    int n;
    if (c < 0x80)
      cp = c, n = 1;
    else if (c < 0xE0)
      cp = c & 0x1F, n = 2;
    else if (c < 0xF0)
      cp = c & 0x0F, n = 3;
    else
      cp = c & 0x07, n = 4;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Code points past 0xFFFF take two units. U+1F600 leaves 0xF600 after the subtraction, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Tells whether every unit fits in one byte, so that the short form of a string can be used. An
// empty string counts as fitting.
bool is_latin1(const std::u16string& u) {
  for (auto c : u) {
    if (c > 0xFF) return false;
  }
  return true;
}

// Writes the characters alone, with no count. high = false drops the upper byte of each unit, so
// it may be used only when is_latin1 holds.
void chars(Bytes& out, const std::u16string& u, bool high) {
  for (auto c : u) high ? out.u16(c) : out.u8(c);
}

// XLUnicodeString: count, option byte, characters.
void xl_string(Bytes& out, const std::string& s) {
  // The count is in UTF-16 units, not in UTF-8 bytes, so a surrogate pair counts as two.
  const auto u = to_utf16(s);
  const bool high = !is_latin1(u);
  out.u16(static_cast<std::uint32_t>(u.size()));
  out.u8(high ? 1 : 0);
  chars(out, u, high);
}

// One .xls record: type, length, data. The length field has 16 bits and nothing is split here, so
// the data must fit in it.
void biff(Bytes& out, std::uint16_t type, const std::string& data) {
  out.u16(type);
  out.u16(static_cast<std::uint32_t>(data.size()));
  out.raw(data);
}

// A compound file holding one stream named "Workbook".
std::string compound_file(const std::string& stream) {
  // Marks used in the allocation tables: end of a chain, an unused sector, and a sector that holds
  // the table itself.
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  // Streams under 4096 bytes are kept in 64-byte mini sectors with a table of their own. The same
  // cutoff is written into the header below.
  const bool mini = stream.size() < 4096;
  auto sectors_for = [](std::size_t n) { return static_cast<std::uint32_t>((n + 511) / 512); };
  // A stream of 1000 bytes takes 16 mini sectors; their table fits in 1 sector and their 1024
  // bytes in 2.
  const std::uint32_t mini_count = mini ? static_cast<std::uint32_t>((stream.size() + 63) / 64) : 0;
  const std::uint32_t minifat_sectors = mini ? sectors_for(mini_count * 4) : 0;
  const std::uint32_t data_sectors =
      mini ? sectors_for(mini_count * 64) : sectors_for(stream.size());
  // The table also has to cover its own sectors, so it grows until it fits. With 128 data sectors
  // one table sector falls short, since 1 + 1 + 128 is 130 entries; two give 256 for 131.
  std::uint32_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + 1 + minifat_sectors + data_sectors) ++fat_sectors;
  // Sector order after the header: table, directory, mini table, data. The 1000-byte example has
  // the directory at 1, the mini table at 2, data at 3 and 5 sectors in all.
  const std::uint32_t dir_sector = fat_sectors;
  const std::uint32_t minifat_start = dir_sector + 1;
  const std::uint32_t data_start = minifat_start + minifat_sectors;
  const std::uint32_t total = data_start + data_sectors;

  std::vector<std::uint32_t> fat(fat_sectors * 128, kFree);
  for (std::uint32_t i = 0; i < fat_sectors; ++i) fat[i] = kFatSect;
  fat[dir_sector] = kEnd;
  // Links n neighbouring sectors, each to the next, the last to kEnd: start 3 and n 2 set fat[3] =
  // 4 and fat[4] = kEnd. n = 0 writes nothing.
  auto chain = [&](std::uint32_t start, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) fat[start + i] = i + 1 < n ? start + i + 1 : kEnd;
  };
  chain(minifat_start, minifat_sectors);
  chain(data_start, data_sectors);

  // The header must come to exactly 512 bytes, as sector 0 starts right after it.
  Bytes h;
  h.raw(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  h.raw(std::string(16, '\0'));
  // The 9 and 6 are powers of two for the sector sizes used above, 512 and 64.
  h.u16(0x3E), h.u16(3), h.u16(0xFFFE), h.u16(9), h.u16(6);
  h.raw(std::string(6, '\0'));
  h.u32(0), h.u32(fat_sectors), h.u32(dir_sector), h.u32(0), h.u32(4096);
  h.u32(mini ? minifat_start : kEnd), h.u32(minifat_sectors), h.u32(kEnd), h.u32(0);
  // The header has room for 109 table sectors and no further list is written, which bounds the
  // file at 109 * 128 sectors, a little under 7 MiB.
  for (std::uint32_t i = 0; i < 109; ++i) h.u32(i < fat_sectors ? i : kFree);

  Bytes body;
  for (auto v : fat) body.u32(v);
  // Directory: root, the stream, two empty entries.
  auto entry = [&](const std::string& name, std::uint8_t type, std::uint32_t child,
                   std::uint32_t start, std::uint64_t size) {
    // Each entry comes to 128 bytes. The name field has 64, terminator included, so a name can
    // have at most 31 units.
    Bytes e;
    const auto u = to_utf16(name);
    for (auto c : u) e.u16(c);
    e.u16(0);
    e.raw(std::string(64 - (u.size() + 1) * 2, '\0'));
    e.u16(static_cast<std::uint32_t>((u.size() + 1) * 2));
    e.u8(type), e.u8(1);
    e.u32(kFree), e.u32(kFree), e.u32(child);
    e.raw(std::string(16 + 4 + 16, '\0'));
    e.u32(start), e.u64(size);
    body.raw(e.b);
  };
  // The root's child is entry 1, the stream. When the mini form is used, the root's own start and
  // size describe the sectors that hold all mini sectors, and the stream's start counts in mini
  // sectors from 0.
  entry("Root Entry", 5, 1, mini ? data_start : kEnd, mini ? mini_count * 64ull : 0);
  entry("Workbook", 2, kFree, mini ? 0 : data_start, stream.size());
  // Four entries of 128 bytes fill the one directory sector.
  body.raw(std::string(256, '\0'));
  if (mini) {
    Bytes mf;
    // The mini table chains the stream's mini sectors in order and is then filled up to whole
    // sectors with unused marks.
    for (std::uint32_t i = 0; i < mini_count; ++i) mf.u32(i + 1 < mini_count ? i + 1 : kEnd);
    while (mf.b.size() < minifat_sectors * 512ull) mf.u32(kFree);
    body.raw(mf.b);
  }
  std::string data = stream;
  data.resize(data_sectors * 512ull, '\0');
  body.raw(data);
  std::string out = h.b + body.b;
  // Checks the parts written against the planned layout: one header and total sectors of 512 bytes
  // each.
  if (out.size() != 512ull * (total + 1)) throw std::runtime_error("compound file layout");
  return out;
}

}  // namespace

// Builds the sheet streams first, because the global part needs both the strings they collect and
// their lengths. The global part follows with zeros in place of the sheet offsets, which are
// patched once its own length is known.
std::string make_xls(const BinBook& book) {
  // Shared strings in first-seen order.
  std::vector<std::string> sst;
  // Returns the index of s and adds it if it is new, so equal texts share one entry. The search is
  // linear, which suits small test books.
  auto sst_index = [&](const std::string& s) {
    for (std::size_t i = 0; i < sst.size(); ++i) {
      if (sst[i] == s) return static_cast<std::uint32_t>(i);
    }
    sst.push_back(s);
    return static_cast<std::uint32_t>(sst.size() - 1);
  };
  std::vector<std::string> sheet_streams;
  for (const auto& sheet : book.sheets) {
    Bytes s;
    Bytes bof;
    bof.u16(0x0600), bof.u16(0x0010), bof.u16(0), bof.u16(0), bof.u32(0), bof.u32(0);
    biff(s, 0x0809, bof.b);
    for (const auto& c : sheet.cells) {
      Bytes r;
      // Row, column and format index open each kind of cell record; the value follows.
      r.u16(c.row), r.u16(c.col), r.u16(c.xf);
      switch (c.kind) {
        case BinCell::Str:
          r.u32(sst_index(c.text));
          biff(s, 0x00FD, r.b);
          break;
        case BinCell::Label:
          xl_string(r, c.text);
          biff(s, 0x0204, r.b);
          break;
        case BinCell::Num:
          r.f64(c.num);
          biff(s, 0x0203, r.b);
          break;
        case BinCell::Rk:
          // Packs a whole number into 32 bits: the value shifted by two, with bit 1 marking it as
          // an integer. 5 becomes 22. The cast drops any fraction, and the value has to fit in 30
          // bits with its sign.
          r.u32((static_cast<std::uint32_t>(static_cast<std::int32_t>(c.num)) << 2) | 0x2);
          biff(s, 0x027E, r.b);
          break;
        case BinCell::Bool:
          r.u8(c.code), r.u8(0);
          biff(s, 0x0205, r.b);
          break;
        case BinCell::Err:
          // Same record type as a boolean; the second byte tells the two apart.
          r.u8(c.code), r.u8(1);
          biff(s, 0x0205, r.b);
          break;
        case BinCell::FmlaNum:
          r.f64(c.num), r.u16(0), r.u32(0), r.u16(0);
          biff(s, 0x0006, r.b);
          break;
        case BinCell::FmlaBool:
          // A result that is not a number still fills the 8 bytes of a double: the first byte
          // gives its type, the third its value, and 0xFFFF at the end marks it as no double.
          r.u8(1), r.u8(0), r.u8(c.code), r.u8(0), r.u16(0), r.u16(0xFFFF), r.u16(0), r.u32(0),
              r.u16(0);
          biff(s, 0x0006, r.b);
          break;
        case BinCell::FmlaStr: {
          // First byte 0 means a text result. The text is not in this record but in the 0x0207
          // record that must come right after it.
          r.u8(0), r.u8(0), r.u16(0), r.u16(0), r.u16(0xFFFF), r.u16(0), r.u32(0), r.u16(0);
          biff(s, 0x0006, r.b);
          Bytes str;
          xl_string(str, c.text);
          biff(s, 0x0207, str.b);
          break;
        }
      }
    }
    if (!sheet.merges.empty()) {
      Bytes m;
      m.u16(static_cast<std::uint32_t>(sheet.merges.size()));
      // Both rows come before both columns.
      for (const auto& g : sheet.merges) m.u16(g.r0), m.u16(g.r1), m.u16(g.c0), m.u16(g.c1);
      biff(s, 0x00E5, m.b);
    }
    biff(s, 0x000A, "");
    sheet_streams.push_back(s.b);
  }

  Bytes g;
  Bytes bof;
  bof.u16(0x0600), bof.u16(0x0005), bof.u16(0), bof.u16(0), bof.u32(0), bof.u32(0);
  biff(g, 0x0809, bof.b);
  if (book.date1904) {
    Bytes d;
    d.u16(1);
    biff(g, 0x0022, d.b);
  }
  for (const auto& [id, code] : book.formats) {
    Bytes f;
    f.u16(id);
    xl_string(f, code);
    biff(g, 0x041E, f.b);
  }
  // A cell's xf is the position in this list, so the order must be kept.
  for (auto fmt : book.xf_formats) {
    Bytes x;
    x.u16(0), x.u16(fmt);
    x.raw(std::string(16, '\0'));
    biff(g, 0x00E0, x.b);
  }
  std::vector<std::size_t> offset_fields;
  for (const auto& sheet : book.sheets) {
    Bytes b;
    // The offset field is the first thing in the record's data, 4 bytes after the record starts
    // because of its type and length.
    offset_fields.push_back(g.b.size() + 4);
    b.u32(0), b.u8(0), b.u8(0);
    const auto u = to_utf16(sheet.name);
    // The length takes one byte and the characters are written in the two-byte form whatever they
    // are.
    b.u8(static_cast<std::uint32_t>(u.size())), b.u8(1);
    chars(b, u, true);
    biff(g, 0x0085, b.b);
  }
  // The shared-string table, possibly split inside one string's characters.
  {
    Bytes first, cont;
    first.u32(static_cast<std::uint32_t>(sst.size())),
        first.u32(static_cast<std::uint32_t>(sst.size()));
    Bytes* cur = &first;
    for (std::size_t i = 0; i < sst.size(); ++i) {
      const auto u = to_utf16(sst[i]);
      // Splits only a string of two or more units that fit in one byte, as the halves use
      // different widths. "abcd" is written with count 4 and "ab" in two-byte form; the
      // continuation opens with its own option byte 0 and has "cd" in one-byte form. The strings
      // after it go into the continuation too, since cur stays there.
      if (static_cast<int>(i) == book.split_sst_at && u.size() >= 2 && is_latin1(u)) {
        const std::size_t half = u.size() / 2;
        cur->u16(static_cast<std::uint32_t>(u.size())), cur->u8(1);
        chars(*cur, u.substr(0, half), true);
        cur = &cont;
        cur->u8(0);
        chars(*cur, u.substr(half), false);
        continue;
      }
      const bool high = !is_latin1(u);
      cur->u16(static_cast<std::uint32_t>(u.size())), cur->u8(high ? 1 : 0);
      chars(*cur, u, high);
    }
    biff(g, 0x00FC, first.b);
    if (!cont.b.empty()) biff(g, 0x003C, cont.b);
  }
  biff(g, 0x000A, "");
  // Offsets count from the start of the stream. The first sheet starts where the global part ends,
  // so nothing may be added to g after this point.
  std::size_t offset = g.b.size();
  for (std::size_t i = 0; i < sheet_streams.size(); ++i) {
    for (int k = 0; k < 4; ++k)
      g.b[offset_fields[i] + k] = static_cast<char>((offset >> (8 * k)) & 0xFF);
    offset += sheet_streams[i].size();
  }
  std::string stream = g.b;
  for (const auto& s : sheet_streams) stream += s;
  return compound_file(stream);
}

// --- .xlsb ---------------------------------------------------------------------------------

namespace {

// One .xlsb record. Types from 0x80 up take two bytes, the low seven bits first with the top bit
// set: 153 becomes 99 01 in hex.
void record(Bytes& out, std::uint32_t type, const std::string& data) {
  if (type < 0x80) {
    out.u8(type);
  } else {
    out.u8((type & 0x7F) | 0x80), out.u8(type >> 7);
  }
  std::uint32_t size = static_cast<std::uint32_t>(data.size());
  // The size goes out seven bits at a time, with the top bit set while more follow: 300 becomes AC
  // 02 in hex. The loop runs at least once, so empty data still gets its size byte 0.
  do {
    std::uint8_t b = size & 0x7F;
    size >>= 7;
    if (size) b |= 0x80;
    out.u8(b);
  } while (size);
  out.raw(data);
}

// A string with a 32-bit count of UTF-16 units. Unlike xl_string it has no one-byte form.
void wide(Bytes& out, const std::string& s) {
  const auto u = to_utf16(s);
  out.u32(static_cast<std::uint32_t>(u.size()));
  chars(out, u, true);
}

}  // namespace

// Writes the same book description as make_xls, as a zip of binary parts. No sheet offsets are
// needed here, since sheets are found through the relationships.
void write_xlsb(const fs::path& p, const BinBook& book) {
  std::vector<std::string> sst;
  auto sst_index = [&](const std::string& s) {
    for (std::size_t i = 0; i < sst.size(); ++i) {
      if (sst[i] == s) return static_cast<std::uint32_t>(i);
    }
    sst.push_back(s);
    return static_cast<std::uint32_t>(sst.size() - 1);
  };
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("_rels/.rels", root_rels("xl/workbook.bin"));
  Bytes wb;
  {
    Bytes prop;
    prop.u32(book.date1904 ? 1 : 0), prop.u32(0), prop.u32(0);
    record(wb, 153, prop.b);
  }
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    Bytes sh;
    sh.u32(0), sh.u32(static_cast<std::uint32_t>(i + 1));
    // Must be the id that workbook_rels gives to sheet i.
    wide(sh, "rId" + std::to_string(i + 1));
    wide(sh, book.sheets[i].name);
    record(wb, 156, sh.b);
  }
  parts.emplace_back("xl/workbook.bin", wb.b);
  parts.emplace_back("xl/_rels/workbook.bin.rels", workbook_rels(book.sheets.size(), "bin"));
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    Bytes s;
    // Starts at -1 so that row 0 gets its header as well.
    std::int64_t row = -1;
    for (const auto& c : book.sheets[i].cells) {
      // Cell records hold only the column; the row comes from the last row header. The cells of
      // one row should therefore stand together in the list.
      if (static_cast<std::int64_t>(c.row) != row) {
        Bytes rh;
        rh.u32(c.row), rh.raw(std::string(13, '\0'));
        record(s, 0, rh.b);
        row = c.row;
      }
      Bytes r;
      r.u32(c.col), r.u32(c.xf);
      switch (c.kind) {
        case BinCell::Str:
          r.u32(sst_index(c.text));
          record(s, 7, r.b);
          break;
        case BinCell::Label:
          wide(r, c.text);
          record(s, 6, r.b);
          break;
        case BinCell::Num:
          r.f64(c.num);
          record(s, 5, r.b);
          break;
        case BinCell::Rk:
          r.u32((static_cast<std::uint32_t>(static_cast<std::int32_t>(c.num)) << 2) | 0x2);
          record(s, 2, r.b);
          break;
        case BinCell::Bool:
          r.u8(c.code);
          record(s, 4, r.b);
          break;
        case BinCell::Err:
          r.u8(c.code);
          record(s, 3, r.b);
          break;
        case BinCell::FmlaNum:
          r.f64(c.num), r.u16(0), r.u32(0);
          record(s, 9, r.b);
          break;
        case BinCell::FmlaBool:
          r.u8(c.code), r.u16(0), r.u32(0);
          record(s, 10, r.b);
          break;
        case BinCell::FmlaStr:
          // Here the text result sits in the cell record itself, with no second record as in .xls.
          wide(r, c.text), r.u16(0), r.u32(0);
          record(s, 8, r.b);
          break;
      }
    }
    for (const auto& m : book.sheets[i].merges) {
      Bytes r;
      r.u32(m.r0), r.u32(m.r1), r.u32(m.c0), r.u32(m.c1);
      record(s, 176, r.b);
    }
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", s.b);
  }
  Bytes sb;
  // Runs after the sheets, when sst is complete; the order gives the indexes already written into
  // the cells. The part is added even if it is empty.
  for (const auto& s : sst) {
    Bytes item;
    item.u8(0);
    wide(item, s);
    record(sb, 19, item.b);
  }
  parts.emplace_back("xl/sharedStrings.bin", sb.b);
  Bytes st;
  for (const auto& [id, code] : book.formats) {
    Bytes f;
    f.u16(id);
    wide(f, code);
    record(st, 44, f.b);
  }
  // Records 617 and 618 enclose the list of cell formats, in which a cell's xf is the position.
  record(st, 617, std::string(4, '\0'));
  for (auto fmt : book.xf_formats) {
    Bytes x;
    x.u16(0xFFFF), x.u16(fmt);
    x.raw(std::string(12, '\0'));
    record(st, 47, x.b);
  }
  record(st, 618, "");
  parts.emplace_back("xl/styles.bin", st.b);
  write_zip(p, parts);
}

}  // namespace native_doc_test
