// The mirror beside other processes on the same folders: a program still writing a file (the
// file waits, whole, for the next sync; nothing is torn or replaced under it), and another sync
// that is alive (its staged copies are never swept as an interrupted run's leftovers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "../support/child_output.h"
#include "../support/test_python.h"
#include "mirror/engine.h"
#include "mirror/tree.h"
#include "mirror_test_util.h"
#include "platform/paths.h"
#include "proc_util/process.h"

namespace other_process {

using namespace mirror_test;

using Pair = SyncFolders;

// A program writing a file: it writes `first`, says "written", waits for its input to end, then
// writes `rest` and closes the file.
class Writer {
 public:
  Writer(const fs::path& file, const std::string& first, const std::string& rest,
         const char* mode = "wb") {
    proc_util::Command c;
    c.program = test_support::test_python();
    c.args = {"-c",
              "import sys\n"
              "f = open(sys.argv[1], sys.argv[4])\n"
              "f.write(sys.argv[2].encode()); f.flush()\n"
              "print('written', flush=True)\n"
              "sys.stdin.read()\n"
              "f.write(sys.argv[3].encode()); f.close()\n",
              file.string(),
              first,
              rest,
              mode};
    c.in = proc_util::Stdio::kPipe;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kNull;
    auto started = proc_util::spawn_owned(c);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    if (!started) return;
    child_.emplace(std::move(*started));
    ready_ = test_support::wait_for_word(*child_, "written");
  }
  bool ready() const { return ready_; }
  // Lets it finish and waits for it.
  void finish() {
    if (!child_) return;
    child_->close_stdin();
    (void)child_->wait();
    child_.reset();
  }
  ~Writer() { finish(); }

 private:
  std::optional<proc_util::Child> child_;
  bool ready_ = false;
};

mirror::SyncOutcome must(common::Result<mirror::SyncOutcome> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : mirror::SyncOutcome{};
}

bool waits(const mirror::SyncOutcome& out, const std::string& rel, const std::string& side) {
  for (const auto& e : out.passed_over)
    if (e.path == rel && e.side == side && e.reason == "being_written") return true;
  return false;
}

mirror::EngineOptions quick() {
  mirror::EngineOptions o;
  o.flush = false;
  return o;
}

TEST(StillWritten, a_mirror_file_still_being_written_is_never_pushed_torn_nor_torn_back) {
  Pair p;
  put(p.src / "a.txt", "a", 1700000000);
  must(mirror::refresh_mirror(p.src, p.mir, quick()));
  const std::string first(40000, 'x'), rest(40000, 'y');
  {
    Writer w(p.mir / "new.pdf", first, rest);
    ASSERT_TRUE(w.ready());
    auto out = must(mirror::sync_back(p.src, p.mir, quick()));
    EXPECT_TRUE(waits(out, "new.pdf", "mirror"));
    EXPECT_EQ(out.counts.waiting, 1u);
    EXPECT_EQ(out.counts.pushed_to_source, 0u);
    EXPECT_FALSE(fs::exists(p.src / "new.pdf")) << "a torn copy was pushed";
    w.finish();
  }
  auto out = must(mirror::sync_back(p.src, p.mir, quick()));
  EXPECT_EQ(out.counts.pushed_to_source, 1u);
  EXPECT_EQ(out.counts.waiting, 0u);
  EXPECT_EQ(get(p.src / "new.pdf"), first + rest);
  // The next refresh finds both sides whole and equal: no conflict copy, nothing replaced.
  out = must(mirror::refresh_mirror(p.src, p.mir, quick()));
  EXPECT_EQ(out.counts.conflict_renamed, 0u);
  EXPECT_EQ(get(p.mir / "new.pdf"), first + rest);
  EXPECT_EQ(contents(p.mir).size(), 3u);  // a.txt, new.pdf and the baseline
}

TEST(StillWritten, a_source_file_still_being_written_waits_for_the_next_refresh) {
  Pair p;
  put(p.src / "a.txt", "a", 1700000000);
  {
    Writer w(p.src / "report.docx", "first half ", "second half");
    ASSERT_TRUE(w.ready());
    auto out = must(mirror::refresh_mirror(p.src, p.mir, quick()));
    EXPECT_EQ(out.counts.copied_files, 1u);
    EXPECT_TRUE(waits(out, "report.docx", "source"));
    EXPECT_EQ(out.counts.waiting, 1u);
    EXPECT_FALSE(fs::exists(p.mir / "report.docx"));
    w.finish();
  }
  auto out = must(mirror::refresh_mirror(p.src, p.mir, quick()));
  EXPECT_EQ(out.counts.copied_files, 1u);
  EXPECT_EQ(get(p.mir / "report.docx"), "first half second half");
}

TEST(StillWritten, a_mirror_copy_that_a_program_has_open_for_writing_is_not_replaced_under_it) {
  Pair p;
  put(p.src / "notes.txt", "v1", 1700000000);
  must(mirror::refresh_mirror(p.src, p.mir, quick()));
  put(p.src / "notes.txt", "v2 from the source folder", 1700000100);
  {
    // Opened for appending, nothing written yet: the pair the baseline vouches for still holds.
    Writer w(p.mir / "notes.txt", "", " and a local line", "ab");
    ASSERT_TRUE(w.ready());
    auto out = must(mirror::refresh_mirror(p.src, p.mir, quick()));
    EXPECT_TRUE(waits(out, "notes.txt", "mirror"));
    EXPECT_EQ(get(p.mir / "notes.txt"), "v1");
    w.finish();
  }
  // What the program wrote is the mirror's own edit now: kept aside, the source's version in place.
  auto out = must(mirror::refresh_mirror(p.src, p.mir, quick()));
  EXPECT_EQ(out.counts.conflict_renamed, 1u);
  EXPECT_EQ(get(p.mir / "notes.txt"), "v2 from the source folder");
  bool kept = false;
  for (const auto& [rel, text] : contents(p.mir)) kept = kept || text == "v1 and a local line";
  EXPECT_TRUE(kept);
}

// Run by the test below as a child of this test binary: a refresh that stops at its tenth write,
// with copies staged and not yet renamed, says so and waits until its input ends.
TEST(LiveRun, ChildRefresh) {
  auto src = platform::env_text("VT_LIVE_RUN_SRC");
  auto mir = platform::env_text("VT_LIVE_RUN_MIR");
  if (!src || !mir) GTEST_SKIP() << "runs only as the child of the test below";
  mirror::EngineOptions o = quick();
  o.batch_files = 1000;
  int writes = 0;
  o.before_write = [&writes] {
    if (++writes == 10) {
      std::fputs("staged\n", stdout);
      std::fflush(stdout);
      char c;
      while (::read(0, &c, 1) > 0) {
      }
    }
    return true;
  };
  (void)mirror::refresh_mirror(*src, *mir, o);
}

TEST(LiveRun, a_live_runs_staged_copies_are_never_swept_and_a_dead_ones_are) {
  Pair p;
  for (int i = 0; i < 30; ++i) put(p.src / ("f" + std::to_string(i) + ".txt"), "x", 1700000000);
  auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& [rel, text] : contents(p.mir)) n += rel.starts_with(".vt_sync_tmp_") ? 1 : 0;
    return n;
  };
  proc_util::Command c;
  c.program = "/proc/self/exe";
  c.args = {"--gtest_filter=LiveRun.ChildRefresh"};
  c.set_env("VT_LIVE_RUN_SRC", p.src.string());
  c.set_env("VT_LIVE_RUN_MIR", p.mir.string());
  c.in = proc_util::Stdio::kPipe;
  c.out = proc_util::Stdio::kPipe;
  c.err = proc_util::Stdio::kNull;
  auto child = proc_util::spawn_owned(c);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(test_support::wait_for_word(*child, "staged"));
  const std::size_t staged = temporaries();
  ASSERT_GT(staged, 1u);  // copies and the run's owner mark

  // Another process's sweeps and runs, while the run lives: its temporaries stay.
  EXPECT_EQ(mirror::remove_interrupted_run_leftovers(p.mir), 0u);
  auto other = must(mirror::refresh_mirror(p.src, p.mir, quick()));
  EXPECT_EQ(temporaries(), staged);
  (void)other;

  // Once it died, they go.
  child->kill_group();
  (void)child->wait();
  EXPECT_EQ(mirror::remove_interrupted_run_leftovers(p.mir), staged);
  EXPECT_EQ(temporaries(), 0u);
}

}  // namespace other_process
