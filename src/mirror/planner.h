// The sync decisions, apart from any file system: snapshots of both folders and the baseline
// go in, an ordered list of actions comes out. The executor (engine.h) carries them out and
// checks at each write that the names still hold what the snapshots said.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mirror/tree.h"

namespace mirror {

enum class Step {
  // Refresh of the mirror from the source folder.
  kUnchanged,     // the pairs agree, or the contents do: nothing to copy
  kPutNew,        // the mirror lacks the file: copy it under a name that must still be free
  kReplace,       // the baseline vouches for the mirror copy: overwrite it if it is unchanged
  kAsideThenPut,  // the mirror copy was edited locally: move it aside, then copy
  // Sync back: push phase.
  kSkip,           // unchanged since the last sync
  kSame,           // the source folder holds the same content under the name
  kPush,           // the source folder lacks the file: copy it there
  kConflictCopy,   // both differ: the mirror's version goes to a conflict name in both folders
  // Sync back: pull phase.
  kPull,   // the mirror lacks a source-folder file: copy it into the mirror
  kLeave,  // both hold different versions: left for the next refresh
};

struct Action {
  Step step;
  std::string rel;
  Pair from;    // the pair of the file to copy (or of the settled file)
  Pair target;  // the target's snapshot pair, for the steps that replace or move it aside
  bool operator==(const Action&) const = default;
};

// Answers whether the file at `rel` has the same content in both folders; false when either
// cannot be read.
using SameContent = std::function<bool(const std::string& rel)>;

// Refresh: one action per source-folder path, in byte order.
std::vector<Action> plan_refresh(const MirrorTreeStats& source, const MirrorTreeStats& mirror,
                                 const MirrorTreeStats& baseline, const SameContent& same);

// Sync back, push phase: one action per mirror path, in byte order. `source` is the walk of
// the source folder; a name it does not list is treated as free, and the executor still
// refuses to replace anything found there.
std::vector<Action> plan_push(const MirrorTreeStats& mirror, const MirrorTreeStats& source,
                              const MirrorTreeStats& baseline, const SameContent& same);

// Sync back, pull phase: one action per source-folder path, in byte order.
std::vector<Action> plan_pull(const MirrorTreeStats& source, const MirrorTreeStats& mirror);

// The baseline after a sync. `settled` holds the pair each path was settled at; a path keeps
// that pair only when the final walk still finds it, else its old entry, else none. Paths the
// final walk does not list are dropped, and so are paths outside `only` when it is given.
MirrorTreeStats baseline_after(const MirrorTreeStats& final_walk, const MirrorTreeStats& settled,
                               const MirrorTreeStats& old,
                               const std::optional<std::unordered_set<std::string>>& only);

// The keys of a snapshot in byte order.
std::vector<std::string> sorted_paths(const MirrorTreeStats& stats);

}  // namespace mirror
