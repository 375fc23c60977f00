/*
 * Compares folder snapshots by pair and turns each path into one action, asking `same` about
 * content only after the cheaper pair tests. Refresh and push use the baseline to tell a local
 * edit from an untouched copy; pull does without it. Once the actions have run, baseline_after
 * combines the settled pairs with the final walk into the next baseline.
 */
#include "mirror/planner.h"

#include <algorithm>

namespace mirror {

std::vector<std::string> sorted_paths(const MirrorTreeStats& stats) {
  std::vector<std::string> out;
  out.reserve(stats.size());
  for (const auto& [rel, p] : stats) out.push_back(rel);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Action> plan_refresh(const MirrorTreeStats& source, const MirrorTreeStats& mirror,
                                 const MirrorTreeStats& baseline, const SameContent& same) {
  std::vector<Action> out;
  out.reserve(source.size());
  for (const std::string& rel : sorted_paths(source)) {
    const Pair s = source.at(rel);
    auto m = mirror.find(rel);
    if (m == mirror.end()) {
      out.push_back({Step::kPutNew, rel, s, {}});
      continue;
    }
    if (m->second == s) {
      out.push_back({Step::kUnchanged, rel, s, m->second});
      continue;
    }
    auto b = baseline.find(rel);
    // The mirror copy still has its baseline pair, so overwriting it loses no local edit. With
    // baseline A, mirror A and source B this replaces; with mirror C the content test decides.
    if (b != baseline.end() && b->second == m->second) {
      out.push_back({Step::kReplace, rel, s, m->second});
      continue;
    }
    if (same(rel)) {
      // Same content, other time: the mirror copy keeps its own time.
      out.push_back({Step::kUnchanged, rel, m->second, m->second});
      // `from` is the mirror's pair, not the source's, because that is the one a later walk of the
      // mirror finds.
      continue;
    }
    out.push_back({Step::kAsideThenPut, rel, s, m->second});
  }
  return out;
}

std::vector<Action> plan_push(const MirrorTreeStats& mirror, const MirrorTreeStats& source,
                              const MirrorTreeStats& baseline, const SameContent& same) {
  std::vector<Action> out;
  out.reserve(mirror.size());
  for (const std::string& rel : sorted_paths(mirror)) {
    const Pair m = mirror.at(rel);
    auto b = baseline.find(rel);
    // A missing entry counts as changed, so an empty baseline sends every mirror file on to the
    // source checks.
    if (!baseline.empty() && b != baseline.end() && b->second == m) {
      out.push_back({Step::kSkip, rel, m, {}});
      continue;
    }
    auto s = source.find(rel);
    if (s == source.end()) {
      out.push_back({Step::kPush, rel, m, {}});
      continue;
    }
    if (same(rel)) {
      out.push_back({Step::kSame, rel, m, s->second});
      continue;
    }
    out.push_back({Step::kConflictCopy, rel, m, s->second});
  }
  return out;
}

std::vector<Action> plan_pull(const MirrorTreeStats& source, const MirrorTreeStats& mirror) {
  std::vector<Action> out;
  out.reserve(source.size());
  for (const std::string& rel : sorted_paths(source)) {
    const Pair s = source.at(rel);
    auto m = mirror.find(rel);
    if (m == mirror.end()) {
      out.push_back({Step::kPull, rel, s, {}});
    } else if (m->second == s) {
      out.push_back({Step::kUnchanged, rel, s, m->second});
    } else {
      // Without a baseline the side that changed is unknown, so neither version is chosen.
      out.push_back({Step::kLeave, rel, s, m->second});
    }
  }
  return out;
}

MirrorTreeStats baseline_after(const MirrorTreeStats& final_walk, const MirrorTreeStats& settled,
                               const MirrorTreeStats& old,
                               const std::optional<std::unordered_set<std::string>>& only) {
  MirrorTreeStats out;
  for (const auto& [rel, now] : final_walk) {
    if (only && !only->contains(rel)) continue;
    auto s = settled.find(rel);
    if (s != settled.end() && s->second == now) {
      out[rel] = now;
      continue;
    }
    auto o = old.find(rel);
    // Settled at A but now C, with old entry B: B is kept, so the next push still sees C as an
    // edit.
    if (o != old.end()) out[rel] = o->second;
  }
  return out;
}

}  // namespace mirror
