/*
 * Brings files a project refers to into its vault and rewrites their stored paths to match, using
 * digest checks, crash-safe copies and path tests that other code can call too. The healing pass
 * first takes raw files whose stored path points outside the vault, finds a source with the
 * recorded SHA-256 digest, copies it under the copies folder and stores the new relative path. It
 * then gives image pages a picture inside the vault, which depends on the paths the first step has
 * just stored. Rows are loaded into memory before being changed, and a row that cannot be healed
 * is left as it was. The pass reports nothing to its caller.
 */
#include "db/file_ops.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "state/text_util.h"

namespace db {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIoBufferSize = 1 << 20;  // 1 MiB reads for hashing and copying

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  // Takes ownership of the descriptor; a failed open's -1 is accepted, so callers test ok() before
  // using get().
  explicit Fd(int fd) : fd_(fd) {}
  // Two owners would close the same number twice, and by then it might belong to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports the close's error (a failed close can mean lost writes).
  int close_checked() {
    int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor does not close the number a second
    // time.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Answers the bytes read, 0 at the end of the file, or -1 with errno set. A read cut short by a
// signal is retried; one call may return fewer than n bytes, so callers loop until 0.
ssize_t read_some(int fd, char* buf, std::size_t n) {
  while (true) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Writes everything or answers the errno of the failure (0 on success).
int write_all(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the buffer: if 4096 of 1048576 bytes go out, the next round
    // starts 4096 further on with 1044480 left.
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Copies from -> tmp (a fresh file) byte by byte. Answers bytes copied or the error text.
common::Result<std::uintmax_t> stream_copy(const fs::path& from, const fs::path& tmp) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return common::Error{errno_text(errno)};
  // O_EXCL makes the open fail if anything already has this name, a link included, so an existing
  // file is not overwritten.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.ok()) return common::Error{errno_text(errno)};
  // Uninitialised: every byte used is read first, and zero-filling 1 MiB per file shows up in scans.
  auto buf_owner = std::make_unique_for_overwrite<char[]>(kIoBufferSize);
  char* const buf_data = buf_owner.get();
  std::uintmax_t total = 0;
  while (true) {
    ssize_t n = read_some(in.get(), buf_data, kIoBufferSize);
    if (n < 0) return common::Error{errno_text(errno)};
    if (n == 0) break;
    if (int e = write_all(out.get(), buf_data, static_cast<std::size_t>(n)); e != 0) {
      return common::Error{errno_text(e)};
    }
    total += static_cast<std::uintmax_t>(n);
  }
  // Sync and close are both checked, because a write error can surface this late and the caller
  // renames the copy into place on success.
  if (::fsync(out.get()) != 0) return common::Error{errno_text(errno)};
  if (int e = out.close_checked(); e != 0) return common::Error{errno_text(e)};
  return total;
}

// Flushes a finished copy to the disk before it takes the destination's name.
int sync_file(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return 0;
}

// Names the temporary file in the destination's own folder, so that the later rename stays on one
// filesystem and can swap the file in atomically. Process id, counter and random number keep
// concurrent copies apart: "a/b.pdf" may give "a/.b.pdf.vtpart-42-0-0000001f".
fs::path temp_sibling(const fs::path& to) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".vtpart-%d-%u-%08x", static_cast<int>(::getpid()),
                counter.fetch_add(1), rd());
  return to.parent_path() / ("." + to.filename().string() + suffix);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Looks at the entry itself, so a dangling link counts as existing. An error while looking counts
// as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

// Compares whole components: "a/../b" is caught, while "a..b" is an ordinary name.
bool has_dotdot_component(const fs::path& p) {
  for (const fs::path& part : p) {
    if (part == "..") return true;
  }
  return false;
}

// Not empty, not beginning with "..", not absolute, and with no ".." component (which could
// lead out of the vault).
bool is_safe_relative(const std::string& s) {
  if (s.empty() || s.rfind("..", 0) == 0) return false;
  fs::path p(s);
  return !p.is_absolute() && !has_dotdot_component(p);
}

// A raw file whose stored path leads outside the vault. A null path or hash arrives as an empty
// string; the markdown path comes from one document that uses the file.
struct SourceRow {
  std::string id;
  std::string case_id;
  std::optional<std::string> file_name;
  std::string file_rel_path;
  std::string file_hash;
  std::optional<std::string> markdown_rel_path;
};

// A page of an image file; file_rel_path and file_hash belong to the raw file behind the page, and
// nulls in the text paths and hash of the page and file arrive as empty strings.
struct PageRow {
  std::string id;
  std::int64_t seq_page_num = 0;
  std::string image_rel_path;
  std::string file_rel_path;
  std::string file_hash;
  std::optional<std::string> markdown_rel_path;
};

// Reads the whole file, so callers put cheaper tests first. A file that cannot be read counts as a
// mismatch.
bool matches_digest(const fs::path& p, const std::string& digest) {
  auto h = sha256_file_hex(p);
  return h && *h == digest;
}

// Best effort: a statement that fails to prepare or run leaves the row unchanged. The SQL must
// take the value as ?1 and the id as ?2.
void update_row(Connection& conn, std::string_view sql, const std::string& value,
                const std::string& id) {
  auto st = conn.prepare(sql);
  if (!st) return;
  st->bind_all(value, id);
  (void)st->run();
}

void heal_source_row(Connection& conn, const SourceRow& row, const fs::path& vault_root,
                     const fs::path& canonical_vault_root, const fs::path& copies_dir) {
  if (row.file_hash.size() < 16) return;
  // Both become path components below; a stored hash other than 64 lower-case hex digits
  // could never equal a computed digest anyway.
  if (!is_sha256_hex(row.file_hash) || !is_safe_case_id(row.case_id)) return;

  std::vector<fs::path> candidates;
  if (!row.file_rel_path.empty()) {
    fs::path stored(row.file_rel_path);
    // A stored "../x.pdf" is resolved against the vault root, while "/data/x.pdf" is used as it
    // stands.
    candidates.push_back(stored.is_absolute() ? stored : vault_root / stored);
  }
  if (auto qa = read_qa_input_path(vault_root, row.markdown_rel_path)) candidates.push_back(*qa);

  std::optional<fs::path> source;
  for (const fs::path& c : candidates) {
    // The digest comes last because it reads the whole file, and reading a file still in the cloud
    // could set off its download. The first match wins, so the stored path is preferred to the
    // recorded input.
    if (common::is_plain_file(c) && !is_cloud_placeholder_path(c) && matches_digest(c, row.file_hash)) {
      source = c;
      break;
    }
  }
  if (!source) return;

  std::string name;
  if (row.file_name && !state::trim_ws(*row.file_name).empty()) {
    name = *row.file_name;
  } else {
    std::string own = source->filename().string();
    name = state::is_valid_utf8(own) ? own : "source_file";
  }
  name = sanitize_vault_filename(name);

  // Twelve digits of the digest name the folder, so files of the same name but different content
  // normally land apart, as in "case_1/0123456789ab/scan.pdf".
  fs::path target_dir = copies_dir / row.case_id / row.file_hash.substr(0, 12);
  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return;

  fs::path dest = target_dir / name;
  if (exists_no_follow(dest)) {
    // A file left by an earlier run is used only when it holds the expected content; anything
    // else there (a directory, a link, a short copy from an older version) is not trusted.
    std::error_code sec;
    fs::file_status st = fs::symlink_status(dest, sec);
    if (sec || !fs::is_regular_file(st)) return;
    if (!matches_digest(dest, row.file_hash)) {
      if (!safe_copy_file_bytes(*source, dest)) return;
    }
  } else if (!safe_copy_file_bytes(*source, dest)) {
    return;
  }

  // The row is updated only once the copy is in place, and only if it lies in the vault; with a
  // copies folder elsewhere the old path stays.
  if (auto rel = rel_posix_from_vault(dest, canonical_vault_root)) {
    update_row(conn, "UPDATE raw_files SET file_rel_path = ?1 WHERE id = ?2", *rel, row.id);
  }
}

void heal_page_row(Connection& conn, const PageRow& row, const fs::path& vault_root,
                   const fs::path& canonical_vault_root) {
  // A page whose image is already there needs no work, which makes the pass cheap to repeat.
  if (is_safe_relative(row.image_rel_path) && common::is_plain_file(vault_root / row.image_rel_path)) {
    return;
  }

  std::optional<fs::path> image;
  if (is_safe_relative(row.file_rel_path)) {
    fs::path stored = vault_root / row.file_rel_path;
    if (common::is_plain_file(stored)) {
      std::error_code ec;
      // Resolving links first means a stored path that looks relative is accepted only if the real
      // file is inside the vault.
      fs::path canon = fs::canonical(stored, ec);
      if (!ec && rel_posix_from_vault(canon, canonical_vault_root)) image = canon;
    }
  }
  // The recorded input may lie anywhere, so it must match the digest; the length test drops
  // missing or stub hashes before the file is read.
  if (!image && row.file_hash.size() >= 16) {
    auto qa = read_qa_input_path(vault_root, row.markdown_rel_path);
    if (qa && common::is_plain_file(*qa) && matches_digest(*qa, row.file_hash)) image = *qa;
  }
  if (!image) return;

  std::string ext = image->extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (!state::is_valid_utf8(ext)) ext.clear();
  ext = common::ascii_lower(ext);
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") return;

  // The image itself is the fallback when no copy can be made. If it lies outside the vault, the
  // conversion at the end gives nothing and the row is not touched.
  fs::path chosen = *image;
  if (row.markdown_rel_path && is_safe_relative(*row.markdown_rel_path)) {
    fs::path pages_dir = (vault_root / *row.markdown_rel_path).parent_path() / "_pages";
    std::error_code ec;
    fs::create_directories(pages_dir, ec);
    if (!ec) {
      char file_name[64];
      // Page numbers below 1 become 1, and the width pads without cutting: 3 gives "page-0003.",
      // 12345 gives "page-12345.".
      std::snprintf(file_name, sizeof file_name, "page-%04lld.",
                    static_cast<long long>(std::max<std::int64_t>(row.seq_page_num, 1)));
      fs::path dest = pages_dir / (std::string(file_name) + ext);
      if (exists_no_follow(dest) || safe_copy_file_bytes(*image, dest)) chosen = dest;
    }
  }

  if (auto rel = rel_posix_from_vault(chosen, canonical_vault_root)) {
    update_row(conn, "UPDATE pages SET image_rel_path = ?1 WHERE id = ?2", *rel, row.id);
  }
}

// Selects paths such as "../a", "/a", "\a" and "C:\a"; a null path matches none of them. The
// subquery takes a single document, since a join would repeat a raw file that several documents
// use.
std::vector<SourceRow> external_sources(Connection& conn) {
  std::vector<SourceRow> rows;
  auto st = conn.prepare(
      "SELECT rf.id, rf.case_id, rf.file_name, COALESCE(rf.file_rel_path, ''), "
      "COALESCE(rf.file_hash, ''), "
      "(SELECT d.markdown_rel_path FROM documents d WHERE d.raw_file_id = rf.id LIMIT 1) "
      "FROM raw_files rf "
      "WHERE rf.file_rel_path LIKE '..%' OR rf.file_rel_path LIKE '/%' "
      "OR rf.file_rel_path LIKE '\\%' OR rf.file_rel_path GLOB '[A-Za-z]:*'");
  if (!st) return rows;
  while (true) {
    auto r = st->step();
    // An error ends the loop just as the last row does, and the rows read so far are still used.
    if (!r || !*r) break;
    rows.push_back({st->column_text(0), st->column_text(1), st->column_opt_text(2),
                    st->column_text(3), st->column_text(4), st->column_opt_text(5)});
  }
  return rows;
}

// The left join keeps pages that have no document; their markdown path is then absent, which rules
// out the recorded input and the "_pages" copy. Column order must follow the fields of PageRow.
std::vector<PageRow> image_pages(Connection& conn) {
  std::vector<PageRow> rows;
  auto st = conn.prepare(
      "SELECT p.id, p.seq_page_num, COALESCE(p.image_rel_path, ''), "
      "COALESCE(rf.file_rel_path, ''), COALESCE(rf.file_hash, ''), d.markdown_rel_path "
      "FROM pages p JOIN raw_files rf ON rf.id = p.raw_file_id "
      "LEFT JOIN documents d ON d.id = p.doc_id "
      "WHERE rf.file_type = 'image'");
  if (!st) return rows;
  while (true) {
    auto r = st->step();
    if (!r || !*r) break;
    rows.push_back({st->column_text(0), st->column_int64(1), st->column_text(2), st->column_text(3),
                    st->column_text(4), st->column_opt_text(5)});
  }
  return rows;
}

}  // namespace

// Hashes in chunks, so memory use does not grow with the file. Any failure gives none rather than
// a partial digest; an empty file still has a digest.
std::optional<std::string> sha256_file_hex(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Uninitialised: every byte used is read first, and zero-filling 1 MiB per file shows up in scans.
  auto buf_owner = std::make_unique_for_overwrite<char[]>(kIoBufferSize);
  char* const buf_data = buf_owner.get();
  while (true) {
    ssize_t n = read_some(fd.get(), buf_data, kIoBufferSize);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf_data, static_cast<std::size_t>(n)) != 1) {
      return std::nullopt;
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xAF becomes "af".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

// Builds the copy under a temporary name and renames it last, so readers of the destination see
// the old file or the complete new one. On failure the temporary file is removed and an existing
// destination keeps its content.
common::Result<std::uintmax_t> safe_copy_file_bytes(const fs::path& from, const fs::path& to) {
  fs::path tmp = temp_sibling(to);
  auto give_up = [&tmp](std::string text) -> common::Result<std::uintmax_t> {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return common::Error{std::move(text)};
  };

  std::uintmax_t copied = 0;
  std::error_code ec;
  if (fs::copy_file(from, tmp, fs::copy_options::none, ec) && !ec) {
    copied = fs::file_size(tmp, ec);
    if (ec) return give_up(ec.message());
    // The system copy does not flush, so it is done here; stream_copy does its own.
    if (int e = sync_file(tmp); e != 0) return give_up(errno_text(e));
  } else {
    // The system copy failed: drop whatever it left and copy the byte stream instead.
    std::error_code ignored;
    // Needed because stream_copy refuses to open a name that already exists.
    fs::remove(tmp, ignored);
    auto streamed = stream_copy(from, tmp);
    if (!streamed) return give_up(streamed.error());
    copied = *streamed;
  }

  fs::rename(tmp, to, ec);
  if (ec) return give_up(ec.message());
  return copied;
}

// Works on code points, so multi-byte characters stay whole. Replacement comes before trimming: "
// a/b:c.pdf " becomes "a_b_c.pdf", while a leading newline turns into "_" and is kept.
std::string sanitize_vault_filename(std::string_view name) {
  std::u32string chars = state::decode_utf8(name);
  for (char32_t& c : chars) {
    switch (c) {
      case U'"':
      case U'*':
      case U'/':
      case U':':
      case U'<':
      case U'>':
      case U'?':
      case U'\\':
      case U'|':
        c = U'_';
        break;
      default:
        if (is_control(c)) c = U'_';
    }
  }
  std::string out = state::trim_ws(state::encode_utf8(chars));
  // "." and ".." name a folder, not a file.
  if (out.empty() || out == "." || out == "..") return "source_file";
  return out;
}

// Requires an existing path and a root that is already canonical. Matching goes by component, so
// "/vault2/x" is not taken to be under "/vault"; "/vault/a/b.png" gives "a/b.png", and the root
// itself gives none.
std::optional<std::string> rel_posix_from_vault(const fs::path& path,
                                                const fs::path& canonical_vault_root) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto it = canon.begin();
  for (const fs::path& root_part : canonical_vault_root) {
    if (root_part.empty()) continue;  // a trailing separator
    if (it == canon.end() || *it != root_part) return std::nullopt;
    ++it;
  }
  std::string out;
  for (; it != canon.end(); ++it) {
    if (it->empty()) continue;
    if (!out.empty()) out += '/';
    out += state::utf8_lossy(it->string());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Looks beside the markdown file for the report and takes its run_config.input. A missing file,
// bad JSON or a wrong type gives none. The path is returned as written, without checking that it
// exists; both healing steps compare its digest before using it.
std::optional<fs::path> read_qa_input_path(const fs::path& vault_root,
                                           const std::optional<std::string>& markdown_rel_path) {
  if (!markdown_rel_path) return std::nullopt;
  std::string md = state::trim_ws(*markdown_rel_path);
  if (!is_safe_relative(md)) return std::nullopt;
  fs::path folder = (vault_root / md).parent_path();
  if (folder.empty()) return std::nullopt;

  Fd fd(::open((folder / "qa_report.json").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string text;
  std::vector<char> buf(64 * 1024);
  while (true) {
    ssize_t n = read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  common::Json report = common::try_parse_json(text);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  auto rc = report.find("run_config");
  if (rc == report.end() || !rc->is_object()) return std::nullopt;
  auto input = rc->find("input");
  if (input == rc->end() || !input->is_string()) return std::nullopt;
  std::string value = state::trim_ws(input->get<std::string>());
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

// Accepts "case_" plus 1 to 64 ASCII letters, digits, "_" or "-". With no dot or slash possible,
// the id stays a single path component: "case_a-1" passes, "case_" and "case_../x" do not.
bool is_safe_case_id(std::string_view id) {
  constexpr std::string_view kPrefix = "case_";
  if (id.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = id.substr(kPrefix.size());
  if (rest.empty() || rest.size() > 64) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Upper-case digits are refused because sha256_file_hex writes lower case and digests are compared
// as text.
bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Turns ".report.pdf.icloud" into "report.pdf", ignoring the suffix's case.
std::optional<std::string> unwrap_icloud_stub_filename(std::string_view name) {
  constexpr std::string_view kSuffix = ".icloud";
  // Nine is the shortest stub: a dot, one character and the seven of the suffix. The check also
  // keeps the substr arithmetic below from wrapping.
  if (name.size() < 9 || name[0] != '.') return std::nullopt;
  std::string tail = common::ascii_lower(std::string(name.substr(name.size() - kSuffix.size())));
  if (tail != kSuffix) return std::nullopt;
  std::string_view inner = name.substr(1, name.size() - 1 - kSuffix.size());
  if (inner.empty() || inner[0] == '.') return std::nullopt;
  return std::string(inner);
}

bool is_cloud_placeholder_path(const fs::path& path) {
  std::string last = path.filename().string();
  bool last_is_text = !last.empty() && state::is_valid_utf8(last);
  if (last_is_text && unwrap_icloud_stub_filename(last)) return true;

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // A size without disk blocks means the content is not local: 10000 bytes in 0 blocks counts,
    // 100 bytes does not, as some filesystems keep tiny files without blocks. For an existing
    // entry this answer is final.
    return st.st_size >= 4096 && st.st_blocks == 0;
  }
  if (!last_is_text) return false;
  // The path itself is absent, so "a/x.pdf" counts as a placeholder if "a/.x.pdf.icloud" stands in
  // its folder.
  return exists_no_follow(path.parent_path() / ("." + last + ".icloud"));
}

void heal_external_sources_and_page_images(Connection& conn, const fs::path& vault_root,
                                           const fs::path& canonical_vault_root,
                                           const fs::path& copies_dir) {
  for (const SourceRow& row : external_sources(conn)) {
    try {
      heal_source_row(conn, row, vault_root, canonical_vault_root, copies_dir);
    } catch (...) {
      // One row's failure never stops the pass.
    }
  }
  // Queried after the first loop has finished, so an image just copied into the vault is seen here
  // under its new path.
  for (const PageRow& row : image_pages(conn)) {
    try {
      heal_page_row(conn, row, vault_root, canonical_vault_root);
    } catch (...) {
    }
  }
}

}  // namespace db
