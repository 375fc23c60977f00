// The per-project party refresh slot and the refresh call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "review/party_refresh.h"
#include "../sidecar/sidecar_fixture.h"

namespace {

TEST(PartyRefreshSlot, OneHolderPerProjectAndWaitersGoOnWithout) {
  SidecarVault v;
  auto app = v.app();
  // The slot is held for as long as the returned optional has a value, so first must stay alive
  // until the holder thread resets it.
  auto first = review::acquire_party_upgrade_slot(*app, "case_a");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(review::acquire_party_upgrade_slot(*app, "case_b").has_value())
      << "other projects are independent";

  // The flag is set before the reset, so a waiter woken by the release must find it true. A false
  // value would mean that the wait ended early.
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    first.reset();
  });
  // The clock starts after the thread does, so part of the 200 ms may already be gone. The 150 ms
  // bound below leaves room for that.
  auto start = std::chrono::steady_clock::now();
  auto second = review::acquire_party_upgrade_slot(*app, "case_a");
  auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_FALSE(second.has_value()) << "a waiter does not take the slot after the holder";
  EXPECT_TRUE(released.load());
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_TRUE(review::acquire_party_upgrade_slot(*app, "case_a").has_value())
      << "the slot is free again";
}

TEST(PartyRefresh, RunsOnlyWhileStillNeededAndReportsNothing) {
  SidecarVault v;
  v.dir.write("vault/core/cli.py",
              "import sys, pathlib\n"
              "pathlib.Path('ran.txt').write_text(' '.join(sys.argv[1:]))\n"
              "sys.exit(2)\n");
  auto app = v.app();
  int asked = 0;
  review::upgrade_case_parties_if_needed(*app, "case_x", [&] { return ++asked == 1; });
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(std::filesystem::exists(v.vault / "ran.txt")) << "no longer needed after the slot";

  review::upgrade_case_parties_if_needed(*app, "case_x", [] { return true; });
  ASSERT_TRUE(std::filesystem::exists(v.vault / "ran.txt"));
  std::ifstream in(v.vault / "ran.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string args = ss.str();
  EXPECT_NE(args.find("extract --case-id=case_x --mode=rules --parties-only --reconcile"),
            std::string::npos)
      << args;
  EXPECT_EQ(args.find("--vault-root"), std::string::npos) << args;
  // The failed run must still have given its slot back, or later refreshes of this case would be
  // held up.
  EXPECT_TRUE(review::acquire_party_upgrade_slot(*app, "case_x").has_value());
}

}  // namespace
