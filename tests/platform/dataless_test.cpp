/*
 * Checks when a file counts as having its content somewhere other than this disk. The decision has
 * two halves, tested first on plain values: whether the file system type fetches on demand, and
 * whether the size and block count show missing content. The last test puts both to work on a real
 * sparse file.
 */
#include "platform/dataless.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A bare "fuse" or a "fuse." prefix counts. "fuseblk" and "fusectl" begin with the same four
// letters but lack the dot, so matching on "fuse" alone would fail here.
TEST(Dataless, OnlyFuseFileSystemsFetchOnDemand) {
  struct Case {
    const char* fstype;
    bool want;
  } cases[] = {{"fuse", true},
               {"fuse.rclone", true},
               {"fuse.gvfsd-fuse", true},
               {"fuse.onedriver", true},
               {"fuseblk", false},
               {"ext4", false},
               {"tmpfs", false},
               {"btrfs", false},
               {"nfs4", false},
               {"", false},
               {"fusectl", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::fetches_on_demand(c.fstype), c.want) << c.fstype;
}

// The bound is 4096 bytes: with no blocks, 4096 is dataless and 4095 is not.
TEST(Dataless, ContentWithoutBlocksOnlyWhereFilesAreFetched) {
  struct Case {
    std::uint64_t size;
    std::uint64_t blocks;
    bool on_demand;
    bool want;
  } cases[] = {{8192, 0, true, true},        {4096, 0, true, true},   {4095, 0, true, false},
               {0, 0, true, false},          {8192, 16, true, false}, {8192, 0, false, false},
               {2ull << 30, 0, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_dataless(c.size, c.blocks, c.on_demand), c.want)
        << c.size << " " << c.blocks << " " << c.on_demand;
  }
}

TEST(Dataless, ASparseFileOnThisDiskIsLocalUnlessItsFileSystemFetchesOnDemand) {
  char tmpl[] = "/tmp/vt_dataless_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path sparse = dir / "big.pdf";
  std::ofstream(sparse).close();
  fs::resize_file(sparse, 1 << 20);
  struct stat st {};
  ASSERT_EQ(::lstat(sparse.c_str(), &st), 0);
  // Some file systems allocate blocks even for a hole, and then there is nothing to test.
  if (st.st_blocks == 0) {
    EXPECT_FALSE(platform::is_dataless_file(st));
    {
      // The override lasts as long as this object, so the same stat result reads as local again
      // after the block.
      platform::OnDemandFileSystemForTesting cloud(dir);
      EXPECT_TRUE(platform::is_dataless_file(st));
    }
    EXPECT_FALSE(platform::is_dataless_file(st));
  }
  fs::remove_all(dir);
}

}  // namespace
