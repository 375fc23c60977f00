#include "mirror/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirror/conflict_name.h"
#include "mirror/planner.h"
#include "mirror/safe_fs.h"

namespace mirror {

namespace fs = std::filesystem;
using namespace safe_fs;

const char* const kStoppedText = "同步已中止";

namespace {

// Folders of a read side are kept while consecutive paths share them.
constexpr std::size_t kReadDirsKept = 32;
// A batch holds at most this many folders of the written side open.
constexpr std::size_t kBatchDirsKept = 64;

// Staged copies whose renames run after one flush of the written side.
class Batch {
 public:
  using Commit = std::function<void(const Staged&)>;

  Batch(const EngineOptions& options, const Root& to) : options_(options), to_(to) {}

  DirCache& dirs() { return dirs_; }

  void add(Staged s, Commit commit) {
    bytes_ = saturating_add(bytes_, s.bytes);
    items_.emplace_back(std::move(s), std::move(commit));
    if (items_.size() >= options_.batch_files || bytes_ >= options_.batch_bytes ||
        dirs_.size() >= kBatchDirsKept) {
      flush();
    }
  }

  // Every staged copy reaches the disk before any of them takes its name.
  void flush() {
    if (items_.empty()) {
      dirs_.clear();
      return;
    }
    if (options_.flush) dirs_.flush(to_);
    auto items = std::move(items_);
    items_.clear();
    bytes_ = 0;
    dirs_.clear();
    for (auto& [staged, commit] : items) commit(staged);
  }

  // After a failure: what is staged is still put in place; a second failure is dropped, since
  // the first one is what the caller reports.
  void flush_after_failure() {
    try {
      flush();
    } catch (const Fatal&) {
    }
  }

 private:
  const EngineOptions& options_;
  const Root& to_;
  DirCache dirs_;
  std::vector<std::pair<Staged, Commit>> items_;
  std::uint64_t bytes_ = 0;
};

void trim_read_cache(DirCache& dirs) {
  if (dirs.size() >= kReadDirsKept) dirs.clear();
}

// The file at `rel` opened for reading without following a link.
Fd open_file(WriteGate& gate, const Root& root, const std::string& rel) {
  auto comps = split_rel_path(rel);
  if (!comps) return Fd();
  auto dir = open_dir(gate, root, *comps, comps->size() - 1, false);
  if (!dir) return Fd();
  return Fd(
      ::openat(dir->get(), comps->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

bool same_content(WriteGate& gate, const Root& a, const Root& b, const std::string& rel) {
  Fd fa = open_file(gate, a, rel);
  Fd fb = open_file(gate, b, rel);
  if (!fa.ok() || !fb.ok()) return false;
  auto da = sha256_fd(fa.get());
  auto db = sha256_fd(fb.get());
  return da && db && *da == *db;
}

std::string parent_prefix(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
}

// Makes the run's renames durable before the baseline vouches for them; a run that wrote
// nothing has nothing to flush.
void sync_roots(const EngineOptions& options, const WriteGate& gate, const Root& a, const Root* b) {
  if (!options.flush || !gate.wrote()) return;
  (void)::syncfs(a.fd.get());
  if (b != nullptr) (void)::syncfs(b->fd.get());
}

// Writes the baseline under a temporary name, flushes it and renames it over the old one.
bool write_baseline(WriteGate& gate, const Root& mirror, const MirrorTreeStats& files, bool durable,
                    const std::optional<SourceRecord>& source = std::nullopt,
                    const LastSyncNotes& notes = {}) {
  const std::string text = baseline_text(files, source, notes);
  const std::string tmp = gate.temp_name(mirror);
  gate.next();
  Fd fd(::openat(mirror.fd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0666));
  if (!fd.ok()) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (ok && durable) ok = ::fsync(fd.get()) == 0;
  if (fd.close_checked() != 0) ok = false;
  if (ok) {
    gate.next();
    ok = ::renameat(mirror.fd.get(), tmp.c_str(), mirror.fd.get(),
                    std::string(kBaselineName).c_str()) == 0;
  }
  if (!ok) {
    (void)::unlinkat(mirror.fd.get(), tmp.c_str(), 0);
    return false;
  }
  if (durable) (void)::fsync(mirror.fd.get());
  return true;
}

// The baseline is written when it differs from the one read at the start, or when there was
// none (an empty record is written too, so that the folder shows it was made by a sync).
void save_if_changed(WriteGate& gate, const Root& mirror, const MirrorTreeStats& now,
                     const BaselineDoc& before, const SyncOutcome& out,
                     const EngineOptions& options) {
  const std::optional<SourceRecord> source =
      options.source_record ? options.source_record : before.source;
  const LastSyncNotes notes{out.unreadable.size(), out.passed_over.size()};
  if (now == before.files && source == before.source && notes == before.notes &&
      !name_free(mirror.fd.get(), std::string(kBaselineName))) {
    return;
  }
  (void)write_baseline(gate, mirror, now, options.flush, source, notes);
}

// Notes a path the run leaves behind (passed over or unreadable) on the given side.
void note(SyncOutcome& out, std::string path, const char* side, std::string reason,
          std::string detail = {}) {
  SkippedEntry e{std::move(path), side, std::move(reason), std::move(detail)};
  if (is_unreadable_reason(e.reason)) {
    out.unreadable.push_back(std::move(e));
  } else {
    out.passed_over.push_back(std::move(e));
  }
}

// The walk's own notes, on the side it walked.
void note_walk(SyncOutcome& out, const TreeWalk& walk, const char* side) {
  for (const SkippedEntry& e : walk.unreadable) note(out, e.path, side, e.reason, e.detail);
  for (const SkippedEntry& e : walk.passed_over) note(out, e.path, side, e.reason, e.detail);
}

// A copy that was not staged: counted as passed over unless it could not be read.
void note_miss(SyncOutcome& out, const std::string& rel, const CopyMiss& miss,
               const char* read_side, const char* write_side) {
  if (!is_unreadable_reason(miss.reason)) ++out.counts.passed_over;
  note(out, rel, miss.on_target ? write_side : read_side, miss.reason, miss.detail);
}

void finish_counts(SyncOutcome& out) {
  out.counts.skipped_unreadable = out.unreadable.size();
  out.counts.waiting = static_cast<std::uint64_t>(
      std::count_if(out.passed_over.begin(), out.passed_over.end(),
                    [](const SkippedEntry& e) { return e.reason == "being_written"; }));
}

// Puts the copy under its free name; `why` says what holds the name when it is taken.
Placed put_new_noting(WriteGate& gate, const Staged& s, const Root& to, std::string& why,
                      bool keep_if_taken = false) {
  Placed placed = put_new(gate, s, to, keep_if_taken);
  if (placed == Placed::kTaken) why = taken_reason(s.dir->get(), s.name);
  return placed;
}

// Moves the file at the copy's name aside to a free conflict name (never replacing), then puts
// the copy in its place. When the file cannot be moved, it stays and the copy is dropped.
Placed aside_then_put(WriteGate& gate, const Staged& s, const Root& mirror, SyncCounts& c,
                      std::string& why) {
  const int dir = s.dir->get();
  struct stat st {};
  if (::fstatat(dir, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return put_new_noting(gate, s, mirror, why);
    discard(gate, s);
    why = "aside_failed";
    return Placed::kTaken;
  }
  if (!S_ISREG(st.st_mode)) {
    discard(gate, s);
    why = S_ISLNK(st.st_mode) ? "link" : "type_clash";
    return Placed::kTaken;
  }
  // A local edit still being saved waits, whole, for the next sync.
  if (being_written_at(dir, s.name)) {
    discard(gate, s);
    why = "being_written";
    return Placed::kTaken;
  }
  for (int n = 0; n < kConflictCandidates; ++n) {
    const std::string candidate = conflict_candidate(s.name, kRefreshConflictTag, n);
    if (!name_free(dir, candidate)) continue;
    gate.next();
    int e = rename_noreplace(dir, s.name, dir, candidate);
    if (e == 0) {
      ++c.conflict_renamed;
      return put_new_noting(gate, s, mirror, why);
    }
    if (e == ENOENT) return put_new_noting(gate, s, mirror, why);
    if (e != EEXIST) break;
  }
  discard(gate, s);
  why = "aside_failed";
  return Placed::kTaken;
}

struct SyncBackState {
  const EngineOptions& options;
  WriteGate& gate;
  const Root& src;
  const Root& mir;
  SyncOutcome& out;
  MirrorTreeStats& settled;
};

// Whether the file `name` in `dir` holds the staged copy's content.
bool holds_staged(const Staged& s, int dir, const std::string& name) {
  auto pair = regular_pair_at(dir, name);
  if (!pair || pair->size != s.bytes) return false;
  if (*pair == s.pair) return true;
  Fd a(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  Fd b(::openat(s.dir->get(), s.tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!a.ok() || !b.ok()) return false;
  auto da = sha256_fd(a.get());
  auto db = sha256_fd(b.get());
  return da && db && *da == *db;
}

// The mirror's version of `a.rel`, staged in the source folder, goes to a conflict name that
// is free in both folders; then the mirror gets a copy under that name too. A conflict copy of
// this very version left by an interrupted run is used instead of making another.
void conflict_commit(SyncBackState& st, const Staged& s, const Action& a) {
  SyncCounts& c = st.out.counts;
  const int sdir = s.dir->get();
  auto comps = split_rel_path(a.rel);
  std::optional<Fd> mdir = open_dir(st.gate, st.mir, *comps, comps->size() - 1, false);
  const std::string prefix = parent_prefix(a.rel);

  auto copy_into_mirror = [&](const std::string& name) {
    if (mdir && !name_free(mdir->get(), name)) return;
    try {
      DirCache read_dirs, write_dirs;
      auto copy = stage_copy(st.gate, st.mir, a.rel, a.from, st.mir, prefix + name, read_dirs,
                             write_dirs, st.options.flush);
      if (copy) (void)put_new(st.gate, *copy, st.mir);
    } catch (const Fatal&) {
      // The pull phase brings the conflict copy into the mirror instead.
    }
  };

  for (int n = 0; n < kConflictCandidates; ++n) {
    const std::string candidate = conflict_candidate(comps->back(), kSyncBackConflictTag, n);
    const bool free_src = name_free(sdir, candidate);
    const bool free_mir = !mdir || name_free(mdir->get(), candidate);
    if (free_src && free_mir) {
      st.gate.next();
      int e = rename_noreplace(sdir, s.tmp, sdir, candidate);
      if (e == EEXIST) continue;
      if (e == ENOENT || e == ENOTDIR) break;  // the folder went away meanwhile
      if (e != 0) {
        discard(st.gate, s);
        throw copy_failure(s.source, (st.src.path / (prefix + candidate)).string(), errno_text(e));
      }
      ++c.pushed_to_source;
      ++c.conflict_renamed;
      c.copied_bytes = saturating_add(c.copied_bytes, s.bytes);
      st.out.content_in_source[a.rel] = prefix + candidate;
      st.settled[a.rel] = a.from;
      copy_into_mirror(candidate);
      return;
    }
    if (!free_src && holds_staged(s, sdir, candidate)) {
      discard(st.gate, s);
      st.out.content_in_source[a.rel] = prefix + candidate;
      st.settled[a.rel] = a.from;
      copy_into_mirror(candidate);
      return;
    }
  }
  discard(st.gate, s);
  ++c.passed_over;
  note(st.out, a.rel, "source", "name_taken");
}

template <class Body>
common::Result<SyncOutcome> guarded(Body&& body) {
  try {
    return body();
  } catch (const Stopped&) {
    return common::Error{kStoppedText};
  } catch (const Fatal& f) {
    return f.error();
  }
}

// One phase of a run: each action either settles at once (`settle` answers true) or is copied
// from `from` to `to` and handed to `commit` once its batch has reached the disk. A fatal failure
// first places what was already staged, then ends the run.
template <class Settle, class Commit>
void copy_phase(const EngineOptions& options, WriteGate& gate, const Root& from,
                const char* from_side, const Root& to, const char* to_side, SyncOutcome& out,
                const std::vector<Action>& plan, Settle&& settle, Commit&& commit) {
  DirCache read_dirs;
  Batch batch(options, to);
  try {
    for (const Action& a : plan) {
      if (settle(a)) continue;
      trim_read_cache(read_dirs);
      CopyMiss miss;
      auto staged =
          stage_copy(gate, from, a.rel, a.from, to, a.rel, read_dirs, batch.dirs(), false, &miss);
      if (!staged) {
        note_miss(out, a.rel, miss, from_side, to_side);
        continue;
      }
      batch.add(std::move(*staged), [&commit, a](const Staged& s) { commit(a, s); });
    }
    batch.flush();
  } catch (const Fatal&) {
    batch.flush_after_failure();
    throw;
  }
}

// What both runs start from: the two folders opened, the mirror's baseline, both walks (the
// litter of an earlier run removed from each side) and the outcome to fill.
struct Run {
  Root src;
  Root mir;
  BaselineDoc before;
  TreeWalk sw;
  TreeWalk mw;
  SyncOutcome out;
  MirrorTreeStats settled;  // what each path is known to hold on both sides after the run
};

Run start_run(WriteGate& gate, const fs::path& source, const fs::path& mirror) {
  Run r{open_root(source),
        open_root(mirror),
        load_baseline_doc(mirror),
        walk_tree(source),
        walk_tree(mirror),
        {},
        {}};
  remove_leftovers(gate, r.mir, r.mw.leftovers);
  remove_leftovers(gate, r.src, r.sw.leftovers);
  r.out.counts.skipped_cloud_only = r.sw.cloud_only;
  return r;
}

// How a run ends: whether the source folder was written too, and the paths known as synced
// beyond those the run settled (none: only those).
struct RunEnd {
  bool sync_source = false;
  std::optional<std::unordered_set<std::string>> listed = std::nullopt;
};

// Both runs' end: the writes made durable, the mirror walked again and its new baseline saved.
SyncOutcome finish_run(Run& r, WriteGate& gate, const EngineOptions& options, const RunEnd& end) {
  sync_roots(options, gate, r.mir, end.sync_source ? &r.src : nullptr);
  r.out.mirror_after = walk_tree(r.mir.path);
  r.out.baseline = baseline_after(r.out.mirror_after.files, r.settled, r.before.files, end.listed);
  finish_counts(r.out);
  save_if_changed(gate, r.mir, r.out.baseline, r.before, r.out, options);
  return std::move(r.out);
}

}  // namespace

common::Result<SyncOutcome> refresh_mirror(const fs::path& source, const fs::path& mirror,
                                           const EngineOptions& options) {
  return guarded([&]() -> common::Result<SyncOutcome> {
    WriteGate gate(options.before_write);
    Run run = start_run(gate, source, mirror);
    auto& [src, mir, before, sw, mw, out, settled] = run;
    const MirrorTreeStats& baseline = before.files;
    SyncCounts& c = out.counts;
    note_walk(out, sw, "source");
    auto same = [&](const std::string& rel) { return same_content(gate, src, mir, rel); };
    const std::vector<Action> plan = plan_refresh(sw.files, mw.files, baseline, same);

    copy_phase(
        options, gate, src, "source", mir, "mirror", out, plan,
        [&](const Action& a) {
          if (a.step != Step::kUnchanged) return false;
          ++c.unchanged_files;
          settled[a.rel] = a.from;
          return true;
        },
        [&](const Action& a, const Staged& s) {
          Placed placed = Placed::kTaken;
          std::string why;
          switch (a.step) {
            case Step::kPutNew:
              placed = put_new_noting(gate, s, mir, why);
              break;
            case Step::kReplace:
              placed = put_replacing(gate, s, a.target, mir, &why);
              break;
            default:
              placed = aside_then_put(gate, s, mir, c, why);
              break;
          }
          if (placed == Placed::kPlaced) {
            ++c.copied_files;
            c.copied_bytes = saturating_add(c.copied_bytes, s.bytes);
            settled[a.rel] = s.pair;
          } else {
            ++c.passed_over;
            note(out, a.rel, "mirror", why);
          }
        });
    c.pulled_from_source = c.copied_files;

    // The new baseline keeps the source folder's paths, and the mirror's side of the last sync
    // where the source folder has deleted a file since and the mirror's copy is untouched: that
    // copy is known as synced, never taken for one added offline (and pushed back) later.
    std::unordered_set<std::string> listed;
    listed.reserve(sw.files.size());
    for (const auto& [rel, p] : sw.files) listed.insert(rel);
    for (const auto& [rel, p] : baseline) {
      auto m = mw.files.find(rel);
      if (!sw.files.contains(rel) && m != mw.files.end() && m->second == p) listed.insert(rel);
    }
    return finish_run(run, gate, options, {.sync_source = false, .listed = std::move(listed)});
  });
}

common::Result<SyncOutcome> sync_back(const fs::path& source, const fs::path& mirror,
                                      const EngineOptions& options) {
  return guarded([&]() -> common::Result<SyncOutcome> {
    WriteGate gate(options.before_write);
    Run run = start_run(gate, source, mirror);
    auto& [src, mir, before, sw, mw, out, settled] = run;
    const MirrorTreeStats& baseline = before.files;
    SyncCounts& c = out.counts;
    note_walk(out, mw, "mirror");
    note_walk(out, sw, "source");
    SyncBackState st{options, gate, src, mir, out, settled};
    auto same = [&](const std::string& rel) { return same_content(gate, mir, src, rel); };

    // Push phase.
    {
      const std::vector<Action> plan = plan_push(mw.files, sw.files, baseline, same);
      copy_phase(
          options, gate, mir, "mirror", src, "source", out, plan,
          [&](const Action& a) {
            if (a.step != Step::kSkip && a.step != Step::kSame) return false;
            settled[a.rel] = a.from;
            if (a.step == Step::kSame) out.content_in_source[a.rel] = a.rel;
            return true;
          },
          [&](const Action& a, const Staged& s) {
            if (a.step == Step::kPush && put_new(gate, s, src, true) == Placed::kPlaced) {
              ++c.pushed_to_source;
              c.copied_bytes = saturating_add(c.copied_bytes, s.bytes);
              out.content_in_source[a.rel] = a.rel;
              settled[a.rel] = a.from;
              return;
            }
            // A differing file, or a name taken since the walk: the mirror's version goes to
            // a conflict name.
            conflict_commit(st, s, a);
          });
    }

    // Pull phase.
    {
      TreeWalk sw2 = walk_tree(source);
      TreeWalk mw2 = walk_tree(mirror);
      const std::vector<Action> plan = plan_pull(sw2.files, mw2.files);
      copy_phase(
          options, gate, src, "source", mir, "mirror", out, plan,
          [&](const Action& a) {
            if (a.step == Step::kUnchanged) {
              ++c.unchanged_files;
              settled.try_emplace(a.rel, a.from);
              return true;
            }
            return a.step != Step::kPull;
          },
          [&](const Action& a, const Staged& s) {
            std::string why;
            if (put_new_noting(gate, s, mir, why) == Placed::kPlaced) {
              ++c.pulled_from_source;
              c.copied_bytes = saturating_add(c.copied_bytes, s.bytes);
              settled[a.rel] = s.pair;
            } else {
              ++c.passed_over;
              note(out, a.rel, "mirror", why);
            }
          });
    }
    c.copied_files = c.pushed_to_source + c.pulled_from_source;

    return finish_run(run, gate, options, {.sync_source = true});
  });
}

common::Result<TreeCopy> copy_missing_tree(const fs::path& from, const fs::path& to,
                                           const EngineOptions& options) {
  try {
    WriteGate gate(options.before_write);
    Root src = open_root(from);
    Root dst = open_root(to);
    TreeWalk fw = walk_tree(from);
    remove_leftovers(gate, dst, walk_tree(to).leftovers);
    TreeCopy out;
    out.skipped_cloud_only = fw.cloud_only;
    out.left_behind = fw.left_behind;
    DirCache read_dirs;
    Batch batch(options, dst);
    try {
      for (const std::string& rel : sorted_paths(fw.files)) {
        trim_read_cache(read_dirs);
        CopyMiss miss;
        auto staged = stage_copy(gate, src, rel, fw.files.at(rel), dst, rel, read_dirs,
                                 batch.dirs(), false, &miss);
        if (!staged && is_unreadable_reason(miss.reason)) {
          // A move must not leave a file behind unnoticed: an unreadable one stops it.
          throw copy_failure((from / rel).string(), (to / rel).string(), miss.detail);
        }
        if (!staged) {
          ++out.not_copied;
          continue;
        }
        batch.add(std::move(*staged), [&](const Staged& s) {
          if (put_new(gate, s, dst) == Placed::kPlaced) {
            ++out.copied_files;
            out.copied_bytes = saturating_add(out.copied_bytes, s.bytes);
          } else {
            ++out.not_copied;
          }
        });
      }
      batch.flush();
    } catch (const Fatal&) {
      batch.flush_after_failure();
      throw;
    }
    sync_roots(options, gate, dst, nullptr);
    return out;
  } catch (const Stopped&) {
    return common::Error{kStoppedText};
  } catch (const Fatal& f) {
    return f.error();
  }
}

MirrorCounts count_mirror(const TreeWalk& walk, const MirrorTreeStats& baseline) {
  MirrorCounts out;
  out.file_count = walk.files.size();
  for (const auto& [rel, p] : walk.files) {
    out.total_bytes = saturating_add(out.total_bytes, p.size);
    if (baseline.empty()) continue;
    auto b = baseline.find(rel);
    if (b == baseline.end() || b->second != p) ++out.unsynced;
  }
  if (baseline.empty()) out.unsynced = out.file_count;
  return out;
}

std::size_t remove_interrupted_run_leftovers(const fs::path& folder) {
  try {
    WriteGate gate(nullptr);
    Root root = open_root(folder);
    const TreeWalk walk = walk_tree(folder);
    return remove_leftovers(gate, root, walk.leftovers);
  } catch (...) {
    return 0;
  }
}

void release_mirror_folder(const fs::path& mirror, const EngineOptions& options) {
  try {
    WriteGate gate(options.before_write);
    Root mir = open_root(mirror);
    const MirrorTreeStats baseline = load_mirror_baseline(mirror);
    TreeWalk walk = walk_tree(mirror);
    remove_leftovers(gate, mir, walk.leftovers);
    std::set<std::string> folders;
    auto note_folders = [&](const std::string& rel) {
      for (std::size_t slash = rel.find('/'); slash != std::string::npos;
           slash = rel.find('/', slash + 1)) {
        folders.insert(rel.substr(0, slash));
      }
    };
    for (const std::string& rel : walk.leftovers) note_folders(rel);
    for (const auto& [rel, pair] : walk.files) {
      auto b = baseline.find(rel);
      if (b == baseline.end() || b->second != pair) continue;
      auto comps = split_rel_path(rel);
      if (!comps) continue;
      auto dir = open_dir(gate, mir, *comps, comps->size() - 1, false);
      if (!dir) continue;
      auto now = regular_pair_at(dir->get(), comps->back());
      if (!now || *now != pair) continue;
      gate.next();
      if (::unlinkat(dir->get(), comps->back().c_str(), 0) == 0) note_folders(rel);
    }
    // Deepest first, so that a folder emptied by its sub-folders goes too.
    std::vector<std::string> order(folders.begin(), folders.end());
    std::sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
      auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
      return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
    });
    for (const std::string& rel : order) {
      auto comps = split_rel_path(rel);
      if (!comps) continue;
      auto dir = open_dir(gate, mir, *comps, comps->size() - 1, false);
      if (!dir) continue;
      gate.next();
      (void)::unlinkat(dir->get(), comps->back().c_str(), AT_REMOVEDIR);
    }
    gate.next();
    (void)::unlinkat(mir.fd.get(), std::string(kBaselineName).c_str(), 0);
    gate.next();
    (void)::rmdir(mirror.c_str());
  } catch (const Stopped&) {
  } catch (const Fatal&) {
  }
}

std::optional<Pair> regular_file_pair(const fs::path& root, const std::string& rel) {
  try {
    WriteGate gate(nullptr);
    Root r = open_root(root);
    auto comps = split_rel_path(rel);
    if (!comps) return std::nullopt;
    auto dir = open_dir(gate, r, *comps, comps->size() - 1, false);
    if (!dir) return std::nullopt;
    return regular_pair_at(dir->get(), comps->back());
  } catch (const Fatal&) {
    return std::nullopt;
  }
}

bool same_file(const fs::path& root_a, const std::string& rel_a, const fs::path& root_b,
               const std::string& rel_b) {
  auto pa = regular_file_pair(root_a, rel_a);
  auto pb = regular_file_pair(root_b, rel_b);
  if (!pa || !pb || pa->size != pb->size) return false;
  if (*pa == *pb) return true;
  try {
    WriteGate gate(nullptr);
    Root a = open_root(root_a);
    Root b = open_root(root_b);
    Fd fa = open_file(gate, a, rel_a);
    Fd fb = open_file(gate, b, rel_b);
    if (!fa.ok() || !fb.ok()) return false;
    auto da = sha256_fd(fa.get());
    auto db = sha256_fd(fb.get());
    return da && db && *da == *db;
  } catch (const Fatal&) {
    return false;
  }
}

bool holds_any(const fs::path& root, const MirrorTreeStats& files) {
  try {
    WriteGate gate(nullptr);
    Root r = open_root(root);
    DirCache dirs;
    for (const auto& [rel, pair] : files) {
      auto comps = split_rel_path(rel);
      if (!comps) continue;
      trim_read_cache(dirs);
      auto dir = dirs.parent(gate, r, *comps, false);
      if (dir && regular_pair_at(dir->get(), comps->back())) return true;
    }
  } catch (const Fatal&) {
  }
  return false;
}

bool save_mirror_baseline(const fs::path& mirror, const MirrorTreeStats& files,
                          const EngineOptions& options) {
  try {
    WriteGate gate(options.before_write);
    Root mir = open_root(mirror);
    return write_baseline(gate, mir, files, options.flush);
  } catch (const Stopped&) {
    return false;
  } catch (const Fatal&) {
    return false;
  }
}

}  // namespace mirror
