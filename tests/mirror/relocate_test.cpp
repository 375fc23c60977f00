// Relocating a project's source folder, on a real database file and real folder trees.
#include "mirror/relocate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "../db/folder_test_env.h"
#include "../support/expect_kind.h"
#include "mirror/project_lock.h"
#include "platform/dataless.h"

namespace {

namespace fs = std::filesystem;
using db_test::FolderEnv;
using db_test::write_file;

// Every entry under a folder (links not followed) with its kind, size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The sorted map makes two snapshots comparable with ==, whatever order the directory is read
  // in.
  std::map<std::string, std::string> out;
  // The default iterator options do not descend into directory links, so the "loop" link to its
  // own ancestor is recorded as one entry and the walk still ends.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Zeroed first, and filled by lstat so that a link is described by its own mode and size
    // instead of its target's. Nanoseconds go into the text too, so a rewrite within the same
    // second still shows.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    out[fs::relative(it->path(), root).string()] =
        std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

// One path per line in the map's order, so a folder comes before its contents: "sub" and then
// "sub/b.docx". Tests compare the whole string, which catches unexpected extra entries as well as
// missing ones.
std::string files_under(const fs::path& root) {
  std::string out;
  for (const auto& [rel, _] : snapshot(root)) out += rel + "\n";
  return out;
}

void sql(FolderEnv& env, const std::string& text) {
  auto c = db_test::open(env.vault.db);
  db_test::exec(c, text);
}

// Adds the quotes and nothing else, so the path itself must not contain a single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string raw_path(FolderEnv& env, const std::string& id) {
  return env.column("SELECT file_rel_path FROM raw_files WHERE id = '" + id + "'");
}

TEST(RelocateCaseSourceDir, CopiesTheDocumentsAndMovesStoredPathsAlong) {
  FolderEnv env;
  const fs::path old_dir = env.projects / "old";
  // Three files are to be copied: "aaaa", "bbbbbb" and "c", 4 + 6 + 1 = 11 bytes. The fourth,
  // keep.txt, already has a namesake in the new folder and counts neither as a copied file nor in
  // the bytes.
  write_file(old_dir / "a.pdf", "aaaa");
  write_file(old_dir / "sub" / "b.docx", "bbbbbb");
  write_file(old_dir / "filing" / "c.txt", "c");
  write_file(old_dir / "keep.txt", "from old");
  // What the walk passes over.
  write_file(old_dir / ".hidden.txt", "h");
  write_file(old_dir / ".git" / "config", "g");
  write_file(old_dir / "work" / "tmp.txt", "w");
  write_file(old_dir / ".DS_Store", "d");
  write_file(old_dir / "~$lock.docx", "l");
  write_file(old_dir / ".Report.pdf.icloud", "stub");
  fs::create_symlink(old_dir / "a.pdf", old_dir / "link.pdf");
  fs::create_directory_symlink(old_dir, old_dir / "sub" / "loop");  // a cycle if followed
  write_file(old_dir / "cloud.bin", "");
  // Growing an empty file this way normally allocates no blocks, which makes it look like a cloud
  // file that has not been fetched.
  fs::resize_file(old_dir / "cloud.bin", 8192);
  // The folder stands for a cloud drive's, where a file without blocks is not fetched yet.
  platform::OnDemandFileSystemForTesting cloud_drive(old_dir);
  struct stat cloud {};
  ::lstat((old_dir / "cloud.bin").c_str(), &cloud);
  // Whether the file really has no blocks depends on the file system the test runs on, so it is
  // measured. The .icloud stub counts as cloud-only either way, hence the expected 2 or 1 further
  // down.
  const bool sparse = cloud.st_blocks == 0;
  // Give a.pdf an old time, so that keeping it on the copy shows.
  fs::last_write_time(old_dir / "a.pdf",
                      fs::last_write_time(old_dir / "a.pdf") - std::chrono::hours(24 * 30));

  const fs::path new_dir = env.projects / "new";
  write_file(new_dir / "keep.txt", "already here");

  // The stored rows mix two spellings of the old folder: the path as the test built it and its
  // canonical form. Both must be recognised as the same prefix when paths are moved along.
  const std::string old_text = fs::canonical(old_dir).string();
  sql(env, "UPDATE cases SET source_dir = " + quoted(old_dir) +
               ", filing_dir = " + quoted(old_dir / "filing"));
  // Each row is one kind of stored path: r1 lies directly in the old folder, r2 uses backslashes
  // below it, r3 is a relative vault path, r4 names a file that does not exist, and r5 starts with
  // the old folder but climbs out of it. Only r1 and r2 may change.
  sql(env,
      "INSERT INTO raw_files (id, case_id, file_name, file_rel_path) VALUES "
      "('r1', 'case_a', 'a', " +
          quoted(old_dir / "a.pdf") +
          "), "
          "('r2', 'case_a', 'b', '" +
          old_text +
          "\\sub\\b.docx'), "
          "('r3', 'case_a', 'v', 'out/vault/sources/case_a/x/a.pdf'), "
          "('r4', 'case_a', 'm', " +
          quoted(old_dir / "missing.pdf") +
          "), "
          "('r5', 'case_a', 'e', '" +
          old_text + "/sub/../../escape.txt')");
  // Rewriting r5 by its prefix would give new/sub/../../escape.txt, which resolves to this file.
  // It has to exist, because otherwise r5 could stay unchanged merely for want of a file, as r4
  // does.
  write_file(env.projects / "escape.txt", "outside the new folder");
  // Taken after the last change to the old folder, including the set-back time of a.pdf, so any
  // later difference comes from the relocation.
  const auto before = snapshot(old_dir);

  auto r = mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                            new_dir.string());
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(files_under(new_dir), "a.pdf\nfiling\nfiling/c.txt\nkeep.txt\nsub\nsub/b.docx\n");
  EXPECT_EQ(db_test::read_file(new_dir / "keep.txt"), "already here") << "never overwritten";
  EXPECT_EQ(r->copy.copied_files, 3u);
  EXPECT_EQ(r->copy.copied_bytes, 4u + 6u + 1u);
  EXPECT_EQ(r->copy.skipped_cloud_only, sparse ? 2u : 1u);
  // .hidden.txt, .git, work, link.pdf and sub/loop stay only in the old folder; the desktop's
  // .DS_Store and the lock file ~$lock.docx are not worth a warning.
  EXPECT_EQ(r->copy.left_behind, 5u);
  EXPECT_EQ(fs::last_write_time(new_dir / "a.pdf"), fs::last_write_time(old_dir / "a.pdf"));
  EXPECT_EQ(snapshot(old_dir), before) << "the old folder is only read";

  const std::string new_text = fs::canonical(new_dir).string();
  EXPECT_EQ(r->new_source_dir, new_text);
  EXPECT_EQ(r->case_summary.source_dir, new_text);
  EXPECT_EQ(r->case_summary.filing_dir, new_text + "/filing");
  EXPECT_EQ(raw_path(env, "r1"), new_text + "/a.pdf");
  EXPECT_EQ(raw_path(env, "r2"), new_text + "/sub/b.docx");
  EXPECT_EQ(raw_path(env, "r3"), "out/vault/sources/case_a/x/a.pdf");
  // No missing.pdf arrived in the new folder, so the row keeps its old path instead of pointing at
  // a file that isn't there.
  EXPECT_EQ(raw_path(env, "r4"), (old_dir / "missing.pdf").string());
  EXPECT_EQ(raw_path(env, "r5"), old_text + "/sub/../../escape.txt")
      << "a stored path never climbs out of the new folder";

  common::OJson j = mirror::to_json(*r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The copy figures sit at the top level of the JSON beside the case summary, not in a nested
  // object, and the keys come out in this exact order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"case_summary", "copied_bytes", "copied_files", "left_behind",
                                      "new_source_dir", "skipped_cloud_only"}));
  EXPECT_EQ(j["left_behind"], 5);
  EXPECT_EQ(j["case_summary"]["id"], "case_a");

  // Again with the same target folder refused as the current one; a third place copies nothing
  // that is already there.
  auto again = mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                new_dir.string() + "/");
  // The trailing slash does not make it another folder: the target is compared as a folder, not as
  // text.
  ASSERT_FALSE(again.ok());
  EXPECT_KIND(again, "mirror.relocate_same_folder");
}

TEST(RelocateCaseSourceDir, FilingFolderFollowsOnlyWhereItCan) {
  struct Case {
    const char* filing;  // relative to the old folder ("=" is the old folder itself)
    bool create_in_old;
    const char* want;  // relative to the new folder, or "old" for unchanged
  };
  // "docs" has a file and is therefore copied, so the filing folder can follow. "empty" is never
  // created in the old folder, so nothing by that name appears in the new one and the stored value
  // must stay.
  const Case cases[] = {
      {"=", false, ""},
      {"docs", true, "docs"},
      {"empty", false, "old"},
  };
  // A new environment for each row, since a successful relocation changes both the database and
  // the folders.
  for (const Case& c : cases) {
    FolderEnv env;
    const fs::path old_dir = env.projects / "old";
    write_file(old_dir / "a.txt", "a");
    if (c.create_in_old) write_file(old_dir / c.filing / "f.txt", "f");
    // The "=" row stores the old folder with a trailing slash, so it must be recognised as the
    // source folder in spite of the different text.
    const std::string filing =
        std::string(c.filing) == "=" ? old_dir.string() + "/" : (old_dir / c.filing).string();
    sql(env,
        "UPDATE cases SET source_dir = " + quoted(old_dir) + ", filing_dir = '" + filing + "'");
    const fs::path new_dir = env.projects / "new";
    auto r =
        mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", new_dir.string());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string n = fs::canonical(new_dir).string();
    // "old" expects the stored text back untouched, an empty want expects the new folder itself,
    // and "docs" expects the new folder plus "/docs".
    std::string want = std::string(c.want) == "old"  ? filing
                       : std::string(c.want).empty() ? n
                                                     : n + "/" + c.want;
    EXPECT_EQ(r->case_summary.filing_dir, want) << c.filing;
  }
}

TEST(RelocateCaseSourceDir, RefusedTargetsLeaveTheProjectAlone) {
  FolderEnv env;
  const fs::path old_dir = env.projects / "old";
  write_file(old_dir / "inner" / "a.txt", "a");
  // A second name for the old folder: only resolving the link shows that source and target are the
  // same.
  fs::create_directory_symlink(old_dir, env.projects / "alias");
  write_file(env.projects / "file.txt", "x");
  sql(env, "UPDATE cases SET source_dir = " + quoted(old_dir));

  struct Case {
    std::string target;
    std::string kind;
    bool names_target;  // field "path" is the target as given
  };
  // Nesting is refused in both directions: a target inside the old folder, whether it exists or
  // not, and a target that contains it, as projects does. The two too-broad rows are the home
  // folder and a path inside the vault.
  const Case cases[] = {
      {"   ", "mirror.relocate_no_target", false},
      {(env.projects / "alias").string() + "/", "mirror.relocate_same_folder", false},
      {(old_dir / "inner").string(), "mirror.relocate_nested", false},
      {(old_dir / "brand-new").string(), "mirror.relocate_nested", false},
      {env.projects.string(), "mirror.relocate_nested", false},
      {env.home.string(), "mirror.relocate_too_broad", true},
      {(env.vault.root / "x").string(), "mirror.relocate_too_broad", true},
      {(env.projects / "file.txt").string(), "mirror.relocate_not_a_folder", true},
      {"relative/new", "mirror.relocate_not_a_folder", true},
  };
  // The rows can share one environment because each refusal must leave the stored source folder as
  // it was, which is checked after every row.
  for (const Case& c : cases) {
    auto r = mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", c.target);
    ASSERT_FALSE(r.ok()) << c.target;
    if (c.names_target)
      EXPECT_KIND(r, c.kind, {{"path", c.target}});
    else
      EXPECT_KIND(r, c.kind, {});
    EXPECT_EQ(env.column("SELECT source_dir FROM cases"), old_dir.string()) << c.target;
  }
  // A relative target would be resolved against the working directory of the test process, so that
  // is where a wrongly created folder would show up.
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_FALSE(fs::exists(old_dir / "brand-new")) << "nothing is created in the old folder";

  // The parent is a regular file, so creating the folder fails in the file system itself. This
  // gets past the checks on the target and reaches the creation error.
  const std::string blocked = (env.projects / "file.txt" / "sub").string();
  auto cannot = mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", blocked);
  ASSERT_FALSE(cannot.ok());
  EXPECT_KIND(cannot, "mirror.relocate_create_failed", {{"path", blocked}});
  EXPECT_FALSE(common::error_field(cannot.failure().kind.fields, "detail").empty());
  // rfind with position 0 tests for a prefix: the message starts with fixed text and the target,
  // and the system's reason follows. The reason is left open because its wording varies.
  EXPECT_EQ(cannot.error().rfind("无法创建目标文件夹 " + blocked + ": ", 0), 0u) << cannot.error();

  // An unknown project keeps the database's own error kind, with a prefix that says which query
  // failed.
  auto unknown = mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_nope",
                                                  (env.projects / "other").string());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error_kind(), "db.no_rows");
  EXPECT_TRUE(unknown.error().starts_with("查询课题目录失败:")) << unknown.error();
}

TEST(RelocateCaseSourceDir, OfflineSourceIsCopiedFromTheMirror) {
  FolderEnv env;
  // The path must not exist on the machine running the test; that is what makes the source count
  // as offline and the mirror take over as the origin.
  const std::string offline = "/mnt/vt-unmounted-volume-test/thesis";
  const fs::path mirror = env.projects / "mirror";
  write_file(mirror / "a.pdf", "mirror copy");
  // The mirror's own bookkeeping file must not travel along: the listing of the new folder below
  // holds a.pdf alone.
  write_file(mirror / ".vt_mirror_baseline.json", "{}");
  sql(env, "UPDATE cases SET source_dir = '" + offline + "', local_mirror_dir = " + quoted(mirror));
  // One row points into the offline source and one into the mirror. Both stand for the same
  // document and must end up at the same new path.
  sql(env,
      "INSERT INTO raw_files (id, case_id, file_rel_path) VALUES "
      "('r1', 'case_a', '" +
          offline + "/a.pdf'), ('r2', 'case_a', " + quoted(mirror / "a.pdf") + ")");

  const fs::path new_dir = env.projects / "new";
  auto r =
      mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", new_dir.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(files_under(new_dir), "a.pdf\n");
  EXPECT_EQ(r->copy.copied_files, 1u);
  const std::string n = fs::canonical(new_dir).string();
  EXPECT_EQ(raw_path(env, "r1"), n + "/a.pdf");
  EXPECT_EQ(raw_path(env, "r2"), n + "/a.pdf");
  // The project stays bound to its mirror; reading from the mirror as the origin does not change
  // that setting.
  EXPECT_EQ(env.column("SELECT local_mirror_dir FROM cases"), mirror.string());
  EXPECT_FALSE(fs::exists("/mnt/vt-unmounted-volume-test")) << "the volume is never touched";
}

TEST(RelocateCaseSourceDir, WithoutAnyOriginTheNewFolderIsBoundAndNothingCopied) {
  FolderEnv env;
  const fs::path new_dir = env.projects / "new";
  // The user has already put the file in place, so there is nothing to copy and only the stored
  // paths have to catch up.
  write_file(new_dir / "moved-by-hand.pdf", "x");
  sql(env, "UPDATE cases SET source_dir = '/mnt/vt-unmounted-volume-test/p'");
  // The existence of the file in the new folder decides for each row: r1 finds moved-by-hand.pdf
  // and is rewritten, r2 finds no gone.pdf and keeps its old path.
  sql(env,
      "INSERT INTO raw_files (id, case_id, file_rel_path) VALUES "
      "('r1', 'case_a', '/mnt/vt-unmounted-volume-test/p/moved-by-hand.pdf'), "
      "('r2', 'case_a', '/mnt/vt-unmounted-volume-test/p/gone.pdf')");
  auto r =
      mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", new_dir.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->copy.copied_files, 0u);
  EXPECT_EQ(r->copy.copied_bytes, 0u);
  EXPECT_EQ(r->copy.skipped_cloud_only, 0u);
  EXPECT_EQ(r->copy.left_behind, 0u);
  const std::string n = fs::canonical(new_dir).string();
  EXPECT_EQ(r->case_summary.source_dir, n);
  EXPECT_EQ(raw_path(env, "r1"), n + "/moved-by-hand.pdf");
  EXPECT_EQ(raw_path(env, "r2"), "/mnt/vt-unmounted-volume-test/p/gone.pdf");
}

// A relocation waits while a mirror sync or release of the same project holds its lock.
TEST(RelocateCaseSourceDir, WaitsForTheProjectsFolderLock) {
  FolderEnv env;
  const fs::path new_dir = env.projects / "new";
  write_file(new_dir / "a.pdf", "x");
  sql(env, "UPDATE cases SET source_dir = '/mnt/vt-unmounted-volume-test/p'");
  // Atomic because the worker writes it while the main thread reads it.
  std::atomic<bool> done{false};
  // Declared outside the block so that the lock is released before the join. Joining while the
  // lock is held would wait forever for a worker that is itself waiting for the lock.
  std::thread worker;
  {
    mirror::ProjectLock held(env.vault.root, "case_a");
    worker = std::thread([&] {
      auto r = mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a",
                                                new_dir.string());
      EXPECT_TRUE(r.ok()) << r.error();
      done = true;
    });
    // Gives the worker time to reach the lock. A relocation that ignored the lock would normally
    // be done by now; a slow start of the thread cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
  }
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(env.column("SELECT source_dir FROM cases WHERE id = 'case_a'"),
            fs::canonical(new_dir).string());
}

// A copy that fails part-way (here: the process may not write files beyond 64 KiB) must leave
// neither a truncated file that a later run would skip nor any change in the database.
TEST(RelocateCaseSourceDir, relocate_never_leaves_a_truncated_copy) {
  FolderEnv env;
  const fs::path old_dir = env.projects / "old";
  write_file(old_dir / "a.txt", "small");
  // 1 MiB, well past the 64 KiB limit, while the 5 bytes of a.txt fit. The run therefore breaks
  // off with one file already copied.
  write_file(old_dir / "b.bin", std::string(1 << 20, 'b'));
  sql(env, "UPDATE cases SET source_dir = " + quoted(old_dir));
  sql(env, "INSERT INTO raw_files (id, case_id, file_rel_path) VALUES ('r1', 'case_a', " +
               quoted(old_dir / "a.txt") + ")");
  const fs::path new_dir = env.projects / "new";
  const auto before = snapshot(old_dir);

  // The size limit is set in a child process so that it does not hold for the parent, which later
  // repeats the relocation and writes the full file.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The default action of SIGXFSZ would kill the child. With the signal ignored, the write fails
  // with an error that the copy code has to handle.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    // Lowers just the soft limit and keeps the hard one as read, which needs no privileges.
    lim.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r =
        mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", new_dir.string());
    // The child's verdict reaches the parent through the exit status, since a failed expectation
    // recorded in the child would be lost with it. _exit leaves without running the exit handlers
    // inherited from the parent.
    bool as_expected = !r.ok() && r.error().rfind("复制文件失败 ", 0) == 0 &&
                       r.error().find("b.bin") != std::string::npos;
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy should have failed on b.bin";

  EXPECT_EQ(files_under(new_dir), "a.txt\n") << "no partial b.bin, no temporary left over";
  EXPECT_EQ(env.column("SELECT source_dir FROM cases"), old_dir.string());
  // a.txt did arrive in the new folder, yet its row still names the old one: stored paths move
  // only once the whole copy has succeeded.
  EXPECT_EQ(raw_path(env, "r1"), (old_dir / "a.txt").string());
  EXPECT_EQ(snapshot(old_dir), before);

  // Repeating the relocation resumes with what is missing.
  auto r =
      mirror::relocate_case_source_dir(env.vault.db, env.vault.root, "case_a", new_dir.string());
  ASSERT_TRUE(r.ok()) << r.error();
  // The a.txt left by the first run is skipped as already present, so the count is one file and
  // 1,048,576 bytes for b.bin alone.
  EXPECT_EQ(r->copy.copied_files, 1u);
  EXPECT_EQ(r->copy.copied_bytes, 1u << 20);
  EXPECT_EQ(db_test::read_file(new_dir / "b.bin"), std::string(1 << 20, 'b'));
}

}  // namespace
