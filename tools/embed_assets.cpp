// Build step: stores every file of the interface build in a C++ source, compressed once here so
// that serving never compresses: a brotli stream (the stored form), a gzip member for clients
// without brotli, the size before compression, an entity tag, and whether the name carries a
// content hash (such a file never changes under its name and may be cached for good).
// Usage: embed_assets <dist dir> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& input) {
  size_t out_size = BrotliEncoderMaxCompressedSize(input.size());
  if (out_size == 0) out_size = input.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const uint8_t*>(input.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string gzip(const std::string& input) {
  z_stream z{};
  // 15 window bits + 16: a gzip member rather than a bare zlib stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip compression failed");
  std::string out(deflateBound(&z, input.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  out.resize(z.total_out);
  return out;
}

// A strong entity tag from the content: the first 16 hex digits of its SHA-256.
std::string entity_tag(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out + "\"";
}

// The interface build names every file under /assets/ after its content: "<name>-<hash>.<ext>",
// the hash being 8 characters of [A-Za-z0-9_-] (so it may begin with "-" itself).
bool has_content_hash(const std::string& key) {
  if (key.rfind("/assets/", 0) != 0) return false;
  const std::string name = fs::path(key).stem().string();
  constexpr std::size_t kHashChars = 8;
  if (name.size() < kHashChars + 2 || name[name.size() - kHashChars - 1] != '-') return false;
  return std::all_of(name.end() - kHashChars, name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string c_string_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The bytes as one string literal, in pieces of 64 bytes a line: a compiler reads a literal many
// times faster than a braced list of numbers. Every byte that is not a plain printable character,
// and the quote, backslash and question mark, is a three-digit octal escape, so that no escape runs
// into the digit after it and no trigraph forms. The literal's closing NUL is not counted: the
// table stores each array's own size.
void write_array(std::ostringstream& out, const std::string& name, const std::string& bytes) {
  out << "const unsigned char " << name << "[] =";
  for (size_t j = 0; j < bytes.size(); ++j) {
    if (j % 64 == 0) out << (j ? "\"\n  \"" : "\n  \"");
    const auto c = static_cast<unsigned char>(bytes[j]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
    } else {
      out << static_cast<char>(c);
    }
  }
  out << (bytes.empty() ? " \"\";\n" : "\";\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist dir> <output .cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  std::vector<std::pair<std::string, fs::path>> files;
  if (fs::is_directory(dist)) {
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
      files.emplace_back(key, entry.path());
    }
  } else {
    std::cerr << "embed_assets: no interface build at " << dist << "; embedding nothing\n";
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cpp; do not edit.\n"
      << "#include \"shell/embedded_assets.h\"\n\nnamespace shell {\nnamespace {\n";
  struct Entry {
    std::size_t raw_size;
    std::size_t br_size;
    bool gz;
    std::size_t gz_size;
    std::string etag;
    bool immutable;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string raw = read_file(files[i].second);
    const std::string br = brotli(raw);
    const std::string gz = gzip(raw);
    // Already compressed files (fonts, images) gain nothing from gzip; only brotli is stored,
    // because it is the stored form the page is decoded from.
    const bool keep_gz = gz.size() < raw.size();
    write_array(out, "kBr" + std::to_string(i), br);
    if (keep_gz) write_array(out, "kGz" + std::to_string(i), gz);
    entries.push_back({raw.size(), br.size(), keep_gz, gz.size(), entity_tag(raw),
                       has_content_hash(files[i].first)});
  }
  out << "}  // namespace\n\nconst EmbeddedAsset kEmbeddedAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const Entry& e = entries[i];
    const std::string n = std::to_string(i);
    out << "  {" << c_string_literal(files[i].first) << ", kBr" << n << ", " << e.br_size << ", "
        << (e.gz ? "kGz" + n : std::string("nullptr")) << ", " << (e.gz ? e.gz_size : 0) << ", "
        << e.raw_size << ", " << c_string_literal(e.etag) << ", "
        << (e.immutable ? "true" : "false") << "},\n";
  }
  if (files.empty()) out << "  {nullptr, nullptr, 0},\n";
  out << "};\nconst std::size_t kEmbeddedAssetCount = " << files.size()
      << ";\n\n}  // namespace shell\n";

  const fs::path target = argv[2];
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << out.str();
    if (!f) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, target);
  return 0;
}
