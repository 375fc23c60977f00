/*
 * Feeds small in-memory path tables to the mirror planner and checks which step comes out, with no
 * files on disk. Each table-driven test turns one row into single-file trees through a shared
 * helper, runs one planning function and compares the step. A lambda stands in for the content
 * comparison, so a row decides by itself whether differing pairs hide equal contents. The last
 * test checks what is remembered after a sync, which is the baseline the refresh and push
 * decisions take as input.
 */
#include "mirror/planner.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using mirror::Action;
using mirror::MirrorTreeStats;
using mirror::Pair;
using mirror::Step;

// The three pairs differ in both fields, so two of them can't match by half. A pair is a size and
// a modification time.
const Pair A{10, 100};
const Pair B{20, 200};
const Pair C{30, 300};

struct Case {
  const char* what;
  std::optional<Pair> source;
  std::optional<Pair> mirror;
  std::optional<Pair> baseline;
  bool same_content;
  std::optional<Step> want;  // nothing: no action for the path
};

// An absent pair gives an empty tree, which is how a row says that the path does not exist on that
// side.
MirrorTreeStats one(const std::optional<Pair>& p) {
  MirrorTreeStats m;
  if (p) m["f.pdf"] = *p;
  return m;
}

TEST(Planner, RefreshDecisions) {
  const Case cases[] = {
      {"mirror lacks the file", A, std::nullopt, std::nullopt, false, Step::kPutNew},
      {"pairs agree", A, A, std::nullopt, false, Step::kUnchanged},
      {"source changed, baseline vouches for the mirror", B, A, A, false, Step::kReplace},
      {"both changed, other contents", B, C, A, false, Step::kAsideThenPut},
      {"both changed, no baseline", B, C, std::nullopt, false, Step::kAsideThenPut},
      {"other time, same content", B, C, std::nullopt, true, Step::kUnchanged},
      {"mirror-only file is left alone", std::nullopt, A, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto plan = mirror::plan_refresh(one(c.source), one(c.mirror), one(c.baseline),
                                     [&](const std::string&) { return c.same_content; });
    // An empty plan is required here; a step such as kSkip or kUnchanged would still count as an
    // action and fail.
    if (!c.want) {
      EXPECT_TRUE(plan.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(plan.size(), 1u) << c.what;
    EXPECT_EQ(plan[0].step, *c.want) << c.what;
  }
}

TEST(Planner, RefreshCopiesCarryTheSourcePairAndTheTargetSnapshot) {
  auto plan = mirror::plan_refresh(one(B), one(A), one(A), [](const std::string&) { return false; });
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0], (Action{Step::kReplace, "f.pdf", B, A}));
  // The same content under another time settles at the mirror's own pair.
  plan = mirror::plan_refresh(one(B), one(C), {}, [](const std::string&) { return true; });
  EXPECT_EQ(plan[0], (Action{Step::kUnchanged, "f.pdf", C, C}));
}

TEST(Planner, PushDecisions) {
  const Case cases[] = {
      {"added offline", std::nullopt, A, std::nullopt, false, Step::kPush},
      {"unchanged since the last sync", B, A, A, false, Step::kSkip},
      {"edited offline, source has other content", B, C, A, false, Step::kConflictCopy},
      {"edited to exactly the source's content", B, C, A, true, Step::kSame},
      {"no baseline, equal content", A, A, std::nullopt, true, Step::kSame},
      {"no baseline, other content", B, A, std::nullopt, false, Step::kConflictCopy},
      {"source-only file is not the push's business", A, std::nullopt, std::nullopt, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The argument order is mirror, source, baseline, while a row lists the source first. Swapping
    // the two would turn "added offline" into a source-only file and yield no action.
    auto plan = mirror::plan_push(one(c.mirror), one(c.source), one(c.baseline),
                                  [&](const std::string&) { return c.same_content; });
    if (!c.want) {
      EXPECT_TRUE(plan.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(plan.size(), 1u) << c.what;
    EXPECT_EQ(plan[0].step, *c.want) << c.what;
  }
}

TEST(Planner, PullDecisions) {
  const Case cases[] = {
      {"mirror lacks it", A, std::nullopt, std::nullopt, false, Step::kPull},
      {"equal", A, A, std::nullopt, false, Step::kUnchanged},
      {"different: left for the next refresh", A, B, std::nullopt, false, Step::kLeave},
  };
  for (const Case& c : cases) {
    // A pull sees neither baseline nor contents, so those columns have no effect. Each row has a
    // wanted step, so it is dereferenced without a check.
    auto plan = mirror::plan_pull(one(c.source), one(c.mirror));
    ASSERT_EQ(plan.size(), 1u) << c.what;
    EXPECT_EQ(plan[0].step, *c.want) << c.what;
  }
}

TEST(Planner, PathsComeInByteOrder) {
  // Byte order puts "A" (0x41) before "a" (0x61), a prefix before its extension ("a" before
  // "a/z"), and the UTF-8 name starting with 0xe4 last.
  MirrorTreeStats s{{"b", A}, {"a/z", A}, {"\xe4\xb8\xad", A}, {"A", A}, {"a", A}};
  auto plan = mirror::plan_refresh(s, {}, {}, [](const std::string&) { return false; });
  std::vector<std::string> order;
  for (const auto& a : plan) order.push_back(a.rel);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "a/z", "b", "\xe4\xb8\xad"}));
}

TEST(Planner, BaselineKeepsOnlyWhatStillHasItsSettledPair) {
  MirrorTreeStats final_walk{{"settled", A}, {"edited-during-sync", B}, {"new-during-sync", C},
                             {"untouched-old", A}, {"not-in-source", A}};
  // "edited-during-sync" ends at B but settled at A, so its old entry C is kept. "new-during-sync"
  // has neither a settled nor an old pair and is dropped, as is "gone", which the final walk
  // lacks. Without the filter, "not-in-source" comes in as well.
  MirrorTreeStats settled{{"settled", A}, {"edited-during-sync", A}, {"not-in-source", A}};
  MirrorTreeStats old{{"edited-during-sync", C}, {"untouched-old", A}, {"gone", A}};
  std::unordered_set<std::string> only{"settled", "edited-during-sync", "new-during-sync",
                                       "untouched-old", "gone"};
  auto b = mirror::baseline_after(final_walk, settled, old, only);
  EXPECT_EQ(b, (MirrorTreeStats{{"settled", A}, {"edited-during-sync", C}, {"untouched-old", A}}));
  auto whole = mirror::baseline_after(final_walk, settled, old, std::nullopt);
  EXPECT_EQ(whole.count("not-in-source"), 1u);
  EXPECT_EQ(whole.count("new-during-sync"), 0u);
}

}  // namespace
