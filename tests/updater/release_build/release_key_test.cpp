// Compiled as the release compiles the key choice: another key in the environment (a gateway
// and a CA file are not needed to show it) must never replace the one built in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "updater/update_key.h"

namespace {

TEST(ReleaseUpdateKey, the_environment_never_replaces_the_built_in_key) {
  ASSERT_FALSE(updater::update_key_from_environment());
  ::setenv("VANTREL_UPDATE_PUBLIC_KEY", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 1);
  EXPECT_EQ(updater::update_public_key(), VT_RELEASE_KEY_TEST_KEY);
  ::unsetenv("VANTREL_UPDATE_PUBLIC_KEY");
  EXPECT_EQ(updater::update_public_key(), VT_RELEASE_KEY_TEST_KEY);
}

}  // namespace
