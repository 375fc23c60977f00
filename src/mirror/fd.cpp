/*
 * Owns descriptors and drains them to end of file, into a string or a SHA-256 digest. Both readers
 * share one retrying read and start at the descriptor's current offset, so a second pass over the
 * same descriptor needs a seek first.
 */
#include "mirror/fd.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace mirror {

namespace {

ssize_t read_some(int fd, char* buf, std::size_t n) {
  while (true) {
    ssize_t r = ::read(fd, buf, n);
    // A signal arriving before any byte was read is no read error, so the call is repeated.
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor yet keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close_checked() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  // Cleared even when the close failed, so the destructor cannot close a number since reused for
  // another file.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

bool read_all(int fd, std::string& out) {
  char buf[65536];
  while (true) {
    ssize_t r = read_some(fd, buf, sizeof buf);
    if (r < 0) return false;
    if (r == 0) return true;
    out.append(buf, static_cast<std::size_t>(r));
  }
}

std::optional<std::string> sha256_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(65536);
  while (true) {
    ssize_t r = read_some(fd, buf.data(), buf.size());
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(r)) != 1) {
      return std::nullopt;
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0x3f gives '3', then 'f'.
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0xf]);
  }
  return hex;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace mirror
