/*
 * Holds the vault's file primitives: hashing and copying through raw descriptors, checks on names
 * and paths, and lookups around imported files. Copies are built under a temporary sibling name,
 * flushed, and then renamed, so the destination changes in one step. Reads share one helper that
 * retries after signals, and descriptors are closed by a small owner type. Failures come back as
 * absent values, false or error text, which callers must check.
 */
#include "files/file_ops.h"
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
#include "platform/dataless.h"
#include "state/text_util.h"

namespace files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIoBufferSize = 1 << 20;  // 1 MiB reads for hashing and copying

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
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
    // Cleared even when close fails, so the destructor does not close the number again after it
    // may have been given to another file.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// May return fewer bytes than asked for; 0 means the end of the file and a negative value leaves
// the reason in errno.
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
    // One write may accept only part of the buffer: if 300 of 1000 bytes go out, the next round
    // starts at byte 300 with 700 left.
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Copies from -> tmp (a fresh file) byte by byte. Answers bytes copied or the error text.
common::Result<std::uintmax_t> stream_copy(const fs::path& from, const fs::path& tmp) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return common::Error{errno_text(errno)};
  // O_EXCL makes the open fail when the name already exists, so another copy's temporary is never
  // overwritten.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.ok()) return common::Error{errno_text(errno)};
  // Uninitialised: every byte used is read first, and zero-filling 1 MiB per file shows up in
  // scans.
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
  // Flushing and closing are both checked before success is reported, because a write error may
  // surface only then.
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

// Process id, counter and random number keep concurrent copies apart, giving a name such as
// ".a.pdf.vtpart-812-0-0000beef". Staying in the destination's folder keeps the later rename on
// one file system.
fs::path temp_sibling(const fs::path& to) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".vtpart-%d-%u-%08x", static_cast<int>(::getpid()),
                counter.fetch_add(1), rd());
  return to.parent_path() / ("." + to.filename().string() + suffix);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Compares whole components, so "a/../b" is caught while "a..b" passes.
bool has_dotdot_component(const fs::path& p) {
  for (const fs::path& part : p) {
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

bool is_safe_relative(const std::string& s) {
  // This is a test on the text's beginning, so a plain name such as "..notes" is refused too.
  if (s.empty() || s.rfind("..", 0) == 0) return false;
  fs::path p(s);
  return !p.is_absolute() && !has_dotdot_component(p);
}

std::optional<std::string> sha256_file_hex(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Uninitialised: every byte used is read first, and zero-filling 1 MiB per file shows up in
  // scans.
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
    // The high half of the byte comes first: 0xA7 becomes "a7". The 32 bytes of SHA-256 thus give
    // the 64 digits that is_sha256_hex expects.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

common::Result<std::uintmax_t> safe_copy_file_bytes(const fs::path& from, const fs::path& to) {
  fs::path tmp = temp_sibling(to);
  // Every failure after the temporary's name is chosen leaves through here, so no partial copy
  // stays behind. The removal's own error is dropped in favour of the one that matters.
  auto give_up = [&tmp](common::Error error) -> common::Result<std::uintmax_t> {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return error;
  };

  std::uintmax_t copied = 0;
  std::error_code ec;
  if (fs::copy_file(from, tmp, fs::copy_options::none, ec) && !ec) {
    copied = fs::file_size(tmp, ec);
    if (ec) return give_up(common::Error{ec.message()});
    // The system copy does not promise that the data has reached the disk, so it is flushed before
    // the rename; stream_copy does its own flush.
    if (int e = sync_file(tmp); e != 0) return give_up(common::Error{errno_text(e)});
  } else {
    // The system copy failed: drop whatever it left and copy the byte stream instead.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    auto streamed = stream_copy(from, tmp);
    if (!streamed) return give_up(streamed.failure());
    copied = *streamed;
  }

  // Replaces an existing destination in one step; until then the old file is untouched.
  fs::rename(tmp, to, ec);
  if (ec) return give_up(common::Error{ec.message()});
  return copied;
}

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
        // Replacement comes before trimming, so a leading tab turns into "_" and stays, while a
        // leading space is trimmed away.
        if (is_control(c)) c = U'_';
    }
  }
  std::string out = state::trim_ws(state::encode_utf8(chars));
  // "." and ".." name a folder, not a file.
  if (out.empty() || out == "." || out == "..") return "source_file";
  return out;
}

// The path must exist, since it is resolved through its links before the comparison. Matching by
// component keeps "/v/vault2/a" from passing as inside "/v/vault", which a comparison of text
// prefixes would allow.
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

std::optional<fs::path> read_qa_input_path(const fs::path& vault_root,
                                           const std::optional<std::string>& markdown_rel_path) {
  if (!markdown_rel_path) return std::nullopt;
  std::string md = state::trim_ws(*markdown_rel_path);
  if (!is_safe_relative(md)) return std::nullopt;
  // For "docs/a/full.md" the report is looked for at docs/a/qa_report.json under the vault root.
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
  // Each level's type is checked before it is used, so a malformed report gives no path instead of
  // an exception.
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  auto rc = report.find("run_config");
  if (rc == report.end() || !rc->is_object()) return std::nullopt;
  auto input = rc->find("input");
  if (input == rc->end() || !input->is_string()) return std::nullopt;
  std::string value = state::trim_ws(input->get<std::string>());
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

bool is_safe_case_id(std::string_view id) {
  constexpr std::string_view kPrefix = "case_";
  // substr shortens itself for a short id, which then fails the comparison; past this point the id
  // is long enough for the next substr. Dots and slashes fail the character test, so the id stays
  // a single path component.
  if (id.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = id.substr(kPrefix.size());
  if (rest.empty() || rest.size() > 64) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> unwrap_icloud_stub_filename(std::string_view name) {
  constexpr std::string_view kSuffix = ".icloud";
  // Nine is the shortest possible stub: a dot, one character and the seven of ".icloud". So
  // ".a.icloud" gives "a", and the suffix matches in either letter case.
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
  // When something exists at the path, its own state decides and no sibling is looked for. lstat
  // examines a link itself, not its target.
  if (::lstat(path.c_str(), &st) == 0) return platform::is_dataless_file(st);
  if (!last_is_text) return false;
  return exists_no_follow(path.parent_path() / ("." + last + ".icloud"));
}

}  // namespace files
