/*
 * Names the computer and derives the hash that identifies it to the service. The identifier comes
 * from the hardware, else from the `device.id` file, else from a new random UUID written there; it
 * is salted and hashed before it leaves this code.
 */
#include "auth/device.h"
#include "common/text.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

#include "auth/gateway_rules.h"
#include "common/uuid.h"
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

std::string random_uuid_v4() { return common::uuid_text(common::random_uuid_v4()); }

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte 0x4f becomes "4f" and 32 bytes give 64 digits.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string device_identifier() {
  if (auto hw = platform::hardware_id(); hw && !hw->empty()) return *hw;
  const auto path = pm_home_dir() / "device.id";
  if (auto text = platform::read_file(path)) {
    // Trimming keeps a line feed at the file's end from changing the hash; a blank file counts as
    // missing.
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
