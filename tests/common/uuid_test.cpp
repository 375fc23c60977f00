// Version-4 UUIDs and the identifiers made from them.
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Uuid, VersionAndVariantBitsAndTheTwoWrittenForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto u = common::random_uuid_v4();
    // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant 10,
    // which is why that digit is written as 8, 9, a or b.
    EXPECT_EQ(u[6] >> 4, 4);
    EXPECT_EQ(u[8] & 0xC0, 0x80);
    const std::string text = common::uuid_text(u);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << text;
    std::string hex = text;
    std::erase(hex, '-');
    EXPECT_EQ(common::uuid_hex(u), hex);
    seen.insert(hex);
  }
  // A set drops repeats, so 200 entries mean that no two were equal.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, PrefixedIdentifiers) {
  EXPECT_TRUE(std::regex_match(common::new_uuid_id("case_", 12), std::regex("case_[0-9a-f]{12}")));
  // The first 28 digits include the version digit: 12 + 1 + 15.
  EXPECT_TRUE(std::regex_match(common::new_uuid_id("pm_mcp_", 28),
                               std::regex("pm_mcp_[0-9a-f]{12}4[0-9a-f]{15}")));
  // One prefix character and 32 digits make 33.
  EXPECT_EQ(common::new_uuid_id("x", 40).size(), 33u) << "at most the 32 digits";
}

}  // namespace
