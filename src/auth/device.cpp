#include "auth/device.h"
#include "common/text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>

#include "auth/gateway_rules.h"
#include "platform/data_dir.h"
#include "platform/device.h"

namespace auth {
namespace {

// 13 characters, put together at run time; fixed for every build that must recognise the
// same machine.
std::string fingerprint_salt() {
  std::string s = "vt";
  s += "-device";
  s += "-v24";
  return s;
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    for (auto& x : b) x = static_cast<unsigned char>(std::rand());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string device_identifier() {
  if (auto hw = platform::hardware_id(); hw && !hw->empty()) return *hw;
  const auto path = pm_home_dir() / "device.id";
  if (auto text = platform::read_file(path)) {
    std::string t = common::trim_ascii(*text);
    if (!t.empty()) return t;
  }
  std::string id = random_uuid_v4();
  (void)platform::write_private_file(path, id);  // 0600 from creation; a failure is ignored
  return id;
}

}  // namespace

std::string current_device_name() {
  if (auto name = platform::computer_name()) return *name;
  return "Vantrel-Desktop";
}

std::string current_device_fingerprint_hash() {
  return sha256_hex(fingerprint_salt() + device_identifier());
}

}  // namespace auth
