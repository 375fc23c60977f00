/*
 * Checks where the device fingerprint hash gets its stable input: a machine id if there is one,
 * otherwise an id file made in the data directory on first use. Each test takes a hash, changes or
 * inspects the files behind it, then compares later hashes with the first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "auth/device.h"
#include "platform/data_dir.h"
#include "../support/maker_env.h"

namespace {

using testing_support::MakerEnv;

bool is_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(Device, WithoutAMachineIdTheDeviceFileKeepsTheHashStable) {
  MakerEnv env;
  const auto h1 = auth::current_device_fingerprint_hash();
  EXPECT_TRUE(is_hex64(h1));
  const auto file = env.data_dir() / "device.id";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string id = platform::read_file(file).value_or("");
  EXPECT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 form, index 14 (8+1+4+1) is the UUID's version digit.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(auth::current_device_fingerprint_hash(), h1);
  // The temporary stream closes at the semicolon, so the text is written out before the next hash
  // reads it.
  std::ofstream(file) << "  " << id << "\n";
  EXPECT_EQ(auth::current_device_fingerprint_hash(), h1) << "blanks around the id do not matter";
  std::ofstream(file) << "   ";
  EXPECT_NE(auth::current_device_fingerprint_hash(), h1) << "a blank file is replaced";
}

TEST(Device, AMachineIdWinsAndTheDeviceFileIsUnused) {
  MakerEnv env;
  std::ofstream(env.root() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  setenv("VANTREL_MACHINE_ID_FILE", (env.root() / "machine-id").c_str(), 1);
  const auto h = auth::current_device_fingerprint_hash();
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "device.id"));
  EXPECT_EQ(auth::current_device_fingerprint_hash(), h);
  EXPECT_FALSE(auth::current_device_name().empty());
}

}  // namespace
