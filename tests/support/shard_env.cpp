// CTest runs each test executable as a few GoogleTest shards, chosen by two environment
// variables. Once GoogleTest has picked this process's tests, the variables are removed, so a
// test that runs this executable again as a child (a helper process, a "core" that exits) runs
// the test it names rather than a shard of it.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ForgetShard : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::unsetenv("GTEST_SHARD_STATUS_FILE");
  }
};

[[maybe_unused]] ::testing::Environment* const forget_shard =
    ::testing::AddGlobalTestEnvironment(new ForgetShard);

}  // namespace
