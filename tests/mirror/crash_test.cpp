// Random edits on both sides, a sync stopped after its n-th write as if the process had died
// there, then the next sync: no version is lost, every file holds an old or a new version,
// nothing is left behind, and the end state is the one an uninterrupted sync reaches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "mirror/engine.h"
#include "mirror_test_util.h"

namespace {

using namespace mirror_test;

const std::vector<std::string> kNames = {"a.pdf",         "b.docx",      "d1/c.pdf",
                                         "d1/d2/e.pdf",   "d3/f.txt",    "d3/g.md",
                                         "d1/c_外出新增.pdf", "h",           "d4/i.pdf",
                                         "d1/d2/j.pdf",   "k.pdf",       "d3/l.txt"};

struct World {
  TempDir t;
  fs::path src = t.path() / "src";
  fs::path mir = t.path() / "mir";
};

// Everything but the baseline, in both folders.
std::map<std::string, std::string> files_of(const World& w) {
  std::map<std::string, std::string> out;
  for (auto& [rel, text] : contents(w.src)) out["src/" + rel] = text;
  for (auto& [rel, text] : contents(w.mir)) {
    if (rel != ".vt_mirror_baseline.json") out["mir/" + rel] = text;
  }
  return out;
}

std::multiset<std::string> versions_of(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [rel, text] : files) out.insert(text);
  return out;
}

// Builds the same starting state for a seed every time; answers whether to sync back.
bool build(World& w, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  std::int64_t clock = 1700000000;
  int serial = 0;
  auto fresh = [&](const std::string& rel) {
    return "v" + std::to_string(++serial) + ":" + rel + std::string(rng() % 64, 'x');
  };
  fs::create_directories(w.src);
  fs::create_directories(w.mir);
  for (const std::string& rel : kNames) {
    if (chance(70)) put(w.src / rel, fresh(rel), clock += 7);
  }
  if (chance(80)) {
    mirror::EngineOptions quick;
    quick.flush = false;
    auto r = mirror::refresh_mirror(w.src, w.mir, quick);
    EXPECT_TRUE(r.ok());
  } else {
    for (const std::string& rel : kNames) {
      if (chance(40)) put(w.mir / rel, fresh(rel), clock += 7);
    }
  }
  for (const std::string& rel : kNames) {
    for (const fs::path& side : {w.src, w.mir}) {
      int roll = static_cast<int>(rng() % 100);
      if (roll < 25) {
        put(side / rel, fresh(rel), clock += 7);
      } else if (roll < 32) {
        std::error_code ec;
        fs::remove(side / rel, ec);
      }
    }
    // The same edit on both sides now and then.
    if (chance(8)) {
      std::string text = fresh(rel);
      put(w.src / rel, text, clock += 7);
      put(w.mir / rel, text, clock += 7);
    }
  }
  return chance(50);
}

mirror::EngineOptions stop_at(int n) {
  mirror::EngineOptions o;
  auto count = std::make_shared<int>(0);
  o.before_write = [count, n] { return ++*count < n; };
  o.batch_files = 3;  // several batches, so a stop can fall between them
  o.flush = false;    // the system keeps what a dead process wrote
  return o;
}

common::Result<mirror::SyncOutcome> run(const World& w, bool back, const mirror::EngineOptions& o) {
  return back ? mirror::sync_back(w.src, w.mir, o) : mirror::refresh_mirror(w.src, w.mir, o);
}

bool has_leftover(const World& w) {
  for (const auto& [rel, text] : files_of(w)) {
    if (rel.find("/.vt_sync_tmp_") != std::string::npos) return true;
  }
  return false;
}

TEST(CrashSafety, AStoppedSyncLosesNothingAndTheNextOneFinishesTheWork) {
  int stopped_runs = 0;
  std::uint64_t first = 1, last = 40;
  if (const char* only = std::getenv("VT_CRASH_SEED")) first = last = std::stoull(only);
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    World crashed, clean;
    const bool back = build(crashed, seed);
    build(clean, seed);
    const auto before = files_of(crashed);
    ASSERT_EQ(before, files_of(clean));
    const std::multiset<std::string> old_versions = versions_of(before);
    std::set<std::string> known(old_versions.begin(), old_versions.end());
    // What must survive: every source version, and every mirror version that is not a copy the
    // baseline vouches for (a refresh may replace such a copy with the source's newer version).
    std::set<std::string> keep;
    const auto baseline = mirror::load_mirror_baseline(crashed.mir);
    const auto mirror_walk = mirror::walk_tree(crashed.mir);
    for (const auto& [rel, text] : before) {
      if (back || rel.starts_with("src/")) {
        keep.insert(text);
        continue;
      }
      const std::string r = rel.substr(4);
      auto b = baseline.find(r);
      auto m = mirror_walk.files.find(r);
      if (b == baseline.end() || m == mirror_walk.files.end() || !(b->second == m->second)) {
        keep.insert(text);
      }
    }

    const int n = 1 + static_cast<int>(std::mt19937(static_cast<unsigned>(seed))() % 40);
    auto stopped = run(crashed, back, stop_at(n));
    if (!stopped.ok()) {
      ASSERT_EQ(stopped.error(), mirror::kStoppedText);
      ++stopped_runs;
    }
    // Right after the stop: every old version is still somewhere, every name holds a whole
    // old version (leftover temporary files aside).
    auto after_stop = files_of(crashed);
    auto present = versions_of(after_stop);
    for (const std::string& v : keep) EXPECT_TRUE(present.contains(v)) << "lost: " << v;
    for (const auto& [rel, text] : after_stop) {
      if (rel.find("/.vt_sync_tmp_") != std::string::npos) continue;
      EXPECT_TRUE(known.contains(text)) << rel << " holds a torn or unknown version";
    }

    if (std::getenv("VT_CRASH_SEED")) {
      std::cerr << "back=" << back << " n=" << n << " stopped=" << !stopped.ok() << "\n";
      for (auto& [k, v] : before) std::cerr << "before " << k << " = " << v.substr(0, 12) << "\n";
      for (auto& [k, v] : after_stop) std::cerr << "stop   " << k << " = " << v.substr(0, 12) << "\n";
    }
    mirror::EngineOptions quick;
    quick.flush = false;
    auto resumed = run(crashed, back, quick);
    ASSERT_TRUE(resumed.ok()) << resumed.error();
    auto finished = run(clean, back, quick);
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_FALSE(has_leftover(crashed));
    // The interrupted and resumed sync ends with the files an uninterrupted one leaves: no
    // extra conflict copies, no missing copies.
    EXPECT_EQ(files_of(crashed), files_of(clean));
    // The baseline vouches only for what the mirror holds; after a refresh every source file
    // is in the mirror.
    const auto final_baseline = mirror::load_mirror_baseline(crashed.mir);
    const auto final_mirror = mirror::walk_tree(crashed.mir);
    for (const auto& [rel, pair] : final_baseline) {
      auto m = final_mirror.files.find(rel);
      EXPECT_TRUE(m != final_mirror.files.end() && m->second == pair) << "stale entry " << rel;
    }
    if (!back) {
      for (const auto& [rel, text] : contents(crashed.src)) {
        EXPECT_EQ(get(crashed.mir / rel), text) << rel;
        EXPECT_TRUE(final_baseline.contains(rel)) << rel;
      }
    }
    if (back) {
      auto counts = mirror::count_mirror(mirror::walk_tree(crashed.mir),
                                         mirror::load_mirror_baseline(crashed.mir));
      EXPECT_EQ(counts.unsynced, 0u);
    }
  }
  EXPECT_GT(stopped_runs, 15);
}

}  // namespace
