// The mirror never takes a bare mount-point folder for the source folder, and a file or folder
// it cannot read is skipped and named while the rest syncs. The mount and permission cases run
// in child processes of this binary: one in a mount namespace of its own, one without root's
// permission override.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "../db/folder_test_env.h"
#include "../support/expect_kind.h"
#include "common/json.h"
#include "mirror/case_mirror.h"
#include "mirror/tree.h"
#include "platform/paths.h"
#include "proc_util/process.h"

namespace {

using namespace db_test;

mirror::EngineOptions unflushed() {
  mirror::EngineOptions o;
  o.flush = false;
  return o;
}

fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

bool found_in_path(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs one test of this binary as a child with the given environment, optionally behind a
// wrapper program; answers its exit status.
proc_util::ExitStatus run_child(const std::string& test, const std::vector<std::string>& wrapper,
                                const std::vector<std::pair<std::string, std::string>>& env) {
  proc_util::Command child;
  if (wrapper.empty()) {
    child.program = self_exe();
  } else {
    child.program = wrapper.front();
    child.args.assign(wrapper.begin() + 1, wrapper.end());
    child.args.push_back("--");
    child.args.push_back(self_exe().string());
  }
  child.args.push_back("--gtest_filter=" + test);
  for (const auto& [k, v] : env) child.set_env(k, v);
  child.out = proc_util::Stdio::kNull;
  child.err = proc_util::Stdio::kNull;
  auto started = proc_util::spawn_owned(child);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  if (!started.ok()) return {};
  auto status = started->wait();
  return status.ok() ? *status : proc_util::ExitStatus{};
}

std::optional<std::string> env_of(const char* name) { return platform::env_text(name); }

void set_source(FolderEnv& env, const fs::path& source) {
  auto c = open(env.vault.db);
  auto st = c.prepare("UPDATE cases SET source_dir = ?1 WHERE id = 'case_a'");
  st->bind(1, source.string());
  ASSERT_TRUE(st->run().ok());
}

// --- a drive that is unmounted after the sync ---------------------------------------------

// Child: in a mount namespace of its own, bind-mounts <dir>/real on <dir>/nas, syncs, unmounts
// and checks that nothing reaches the bare folder. Writes "skip: …" to <dir>/skip when the
// namespace or the mount cannot be had.
TEST(CaseMirrorUnmounted, ChildInOwnMountNamespace) {
  auto dir_text = env_of("VT_UNMOUNT_CHILD_DIR");
  if (!dir_text) GTEST_SKIP() << "runs only as the child of DriveUnmountedAfterTheSync";
  const fs::path dir(*dir_text);
  auto skip = [&](const std::string& why) {
    write_file(dir / "skip", why + ": " + std::strerror(errno));
  };
  if (::unshare(CLONE_NEWNS) != 0) return skip("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return skip("mount --make-rprivate /");
  const fs::path real = dir / "real";
  const fs::path nas = dir / "nas";
  put(real / "a.pdf", "aaa", 1700000001);
  put(real / "ch/b.pdf", "bb", 1700000002);
  if (::mount(real.c_str(), nas.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return skip("mount --bind");

  FolderEnv env;
  fs::create_directories(env.home / "Documents");
  set_source(env, nas);
  auto first = mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a",
                                                std::nullopt, unflushed());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->counts.copied_files, 2u);
  EXPECT_TRUE(first->status.source_online);
  EXPECT_FALSE(first->status.source_seems_unmounted);
  const fs::path mirror_dir = *first->case_summary.local_mirror_dir;
  const std::string baseline_before = read_file(mirror_dir / ".vt_mirror_baseline.json");
  EXPECT_NE(baseline_before.find("\"mount_point\": \"" + nas.string() + "\""), std::string::npos);

  ASSERT_EQ(::umount(nas.c_str()), 0) << std::strerror(errno);
  put(mirror_dir / "offline/new.pdf", "written while away", 1700000500);

  auto status = mirror::get_case_mirror_status(env.vault.db, "case_a");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(status->source_online);
  EXPECT_TRUE(status->source_seems_unmounted);
  EXPECT_EQ(status->unsynced_local_files, 1u);
  EXPECT_EQ(mirror::to_json(*status)["source_seems_unmounted"], true);

  auto back =
      mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_a", unflushed());
  ASSERT_FALSE(back.ok());
  EXPECT_KIND(back, "mirror.source_unmounted", {{"path", nas.string()}});
  auto refresh = mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a",
                                                  std::nullopt, unflushed());
  ASSERT_FALSE(refresh.ok());
  EXPECT_KIND(refresh, "mirror.source_unmounted", {{"path", nas.string()}});
  EXPECT_EQ(read_file(mirror_dir / ".vt_mirror_baseline.json"), baseline_before);
  auto release = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  ASSERT_FALSE(release.ok());
  EXPECT_KIND(release, "mirror.unsynced_unmounted", {{"count", "1"}, {"path", nas.string()}});
  EXPECT_NE(release.error().find("似乎没有挂载"), std::string::npos);
  EXPECT_EQ(read_file(mirror_dir / "offline/new.pdf"), "written while away");
  EXPECT_EQ(env.column("SELECT local_mirror_dir FROM cases WHERE id = 'case_a'"),
            mirror_dir.string());
  EXPECT_TRUE(fs::is_empty(nas)) << "something was written into the bare mount point";

  // Mounted again: the offline work goes home and the mirror can be released.
  ASSERT_EQ(::mount(real.c_str(), nas.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  auto home =
      mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_a", unflushed());
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(home->counts.pushed_to_source, 1u);
  EXPECT_EQ(read_file(real / "offline/new.pdf"), "written while away");
  auto freed = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  ASSERT_TRUE(freed.ok()) << freed.error();
  ASSERT_EQ(::umount(nas.c_str()), 0);
  write_file(dir / "done", "ok");
}

TEST(CaseMirrorUnmounted, DriveUnmountedAfterTheSyncIsOfflineAndNothingIsWrittenIntoTheMountPoint) {
  TempDir t;
  fs::create_directories(t.path() / "nas");
  auto status = run_child("CaseMirrorUnmounted.ChildInOwnMountNamespace", {},
                          {{"VT_UNMOUNT_CHILD_DIR", t.path().string()}});
  if (fs::exists(t.path() / "skip")) {
    GTEST_SKIP() << "no private mount namespace here (" << read_file(t.path() / "skip") << ")";
  }
  EXPECT_TRUE(status.success()) << "child exit " << status.code << " signal " << status.signal;
  EXPECT_TRUE(fs::exists(t.path() / "done"));
  // Seen from outside the child's namespace: the mount point folder stayed bare.
  EXPECT_TRUE(fs::is_empty(t.path() / "nas"));
  EXPECT_TRUE(fs::exists(t.path() / "real/offline/new.pdf"));
}

// The rule without a mount: older baselines (no record) and records of another file system.
TEST(CaseMirrorUnmounted, SourceCheckWithoutAMountTable) {
  FolderEnv env;
  const fs::path source = env.projects / "nas";
  const fs::path mirror_dir = env.projects / "mirror";
  fs::create_directories(source);
  fs::create_directories(mirror_dir);
  const std::string src = fs::canonical(source).string();
  auto record = [&](const std::string& mount_point, const std::string& folder) {
    return std::string(R"(, "source": {"device": 1, "mount_point": ")") + mount_point +
           R"(", "mount_root": "/", "fs_source": "x", "fs_type": "y", "folder": ")" + folder +
           R"("})";
  };
  struct Case {
    std::string name;
    std::string baseline;  // empty: no baseline file
    bool source_has_file;  // a.pdf in the source folder
    bool mirror_has_file;  // a.pdf in the mirror folder
    mirror::SourceState want;
  } cases[] = {
      {"no baseline, nothing to push", "", false, false, mirror::SourceState::kOnline},
      {"no baseline, empty source, files in the mirror", "", false, true,
       mirror::SourceState::kSeemsUnmounted},
      {"older baseline, source holds its file", R"({"files": {"a.pdf": [1, 1]}})", true, true,
       mirror::SourceState::kOnline},
      {"older baseline, source lacks its files", R"({"files": {"a.pdf": [1, 1]}})", false, true,
       mirror::SourceState::kSeemsUnmounted},
      {"older empty baseline, non-empty source", R"({"files": {}})", true, true,
       mirror::SourceState::kOnline},
      {"record of another mount point",
       R"({"files": {"a.pdf": [1, 1]})" + record("/mnt/elsewhere", src) + "}", true, true,
       mirror::SourceState::kSeemsUnmounted},
      {"record taken for another folder",
       R"({"files": {"a.pdf": [1, 1]})" + record("/mnt/elsewhere", "/old") + "}", true, true,
       mirror::SourceState::kOnline},
      {"malformed record counts as none",
       R"({"files": {"a.pdf": [1, 1]}, "source": {"device": -1}})", true, true,
       mirror::SourceState::kOnline},
  };
  for (const auto& c : cases) {
    fs::remove_all(source);
    fs::remove_all(mirror_dir);
    fs::create_directories(source);
    fs::create_directories(mirror_dir);
    if (!c.baseline.empty()) write_file(mirror_dir / ".vt_mirror_baseline.json", c.baseline);
    if (c.source_has_file) put(source / "a.pdf", "a");
    if (c.mirror_has_file) put(mirror_dir / "a.pdf", "a");
    EXPECT_EQ(mirror::check_mirror_source(source.string(), mirror_dir.string()).state, c.want)
        << c.name;
  }
  // No mirror bound: only reachability counts.
  EXPECT_EQ(mirror::check_mirror_source(source.string(), std::nullopt).state,
            mirror::SourceState::kOnline);
  EXPECT_EQ(mirror::check_mirror_source((env.projects / "gone").string(), std::nullopt).state,
            mirror::SourceState::kUnreachable);
}

// --- files the process cannot read ---------------------------------------------------------

// Child: runs one sync ("down" or "back") and writes its answer (or error) to a file.
TEST(CaseMirrorUnreadable, ChildSync) {
  auto db_path = env_of("VT_UNREADABLE_DB");
  auto vault = env_of("VT_UNREADABLE_VAULT");
  auto out = env_of("VT_UNREADABLE_OUT");
  auto way = env_of("VT_UNREADABLE_WAY");
  if (!db_path || !vault || !out || !way)
    GTEST_SKIP() << "runs only as the child of the unreadable tests";
  // Proof that root's override is really gone in this process.
  const int probe = ::open(env_of("VT_UNREADABLE_PROBE").value_or("").c_str(), O_RDONLY);
  if (probe >= 0) {
    ::close(probe);
    write_file(*out, "override still in force");
    return;
  }
  auto r =
      *way == "down"
          ? mirror::sync_case_offline_mirror(*db_path, *vault, "case_a", std::nullopt, unflushed())
          : mirror::sync_mirror_back_to_source(*db_path, *vault, "case_a", unflushed());
  write_file(*out, r.ok() ? mirror::to_json(*r).dump() : "error: " + r.error());
}

struct UnreadableEnv : FolderEnv {
  fs::path source = projects / "nas";
  fs::path out = projects / "answer.json";
  fs::path probe = projects / "probe";
  UnreadableEnv() {
    fs::create_directories(home / "Documents");
    set_source(*this, source);
    put(probe, "p");
    ::chmod(probe.c_str(), 0);
  }
  ~UnreadableEnv() {
    // Readable again, so the temporary folders can be removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(projects, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
    }
  }
  // Runs the sync in a child without root's permission override; nothing when that cannot be had.
  std::optional<common::Json> run(const std::string& way, std::string& skip_reason) {
    std::vector<std::string> wrapper;
    if (::geteuid() == 0) {
      if (!found_in_path("setpriv")) {
        skip_reason = "setpriv is not installed, and root reads chmod 000 files";
        return std::nullopt;
      }
      wrapper = {"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
    }
    fs::remove(out);
    auto status = run_child("CaseMirrorUnreadable.ChildSync", wrapper,
                            {{"VT_UNREADABLE_DB", vault.db.string()},
                             {"VT_UNREADABLE_VAULT", vault.root.string()},
                             {"VT_UNREADABLE_OUT", out.string()},
                             {"VT_UNREADABLE_WAY", way},
                             {"VT_UNREADABLE_PROBE", probe.string()},
                             {"HOME", home.string()}});
    EXPECT_TRUE(status.success()) << "child exit " << status.code;
    const std::string text = fs::exists(out) ? read_file(out) : "";
    if (text == "override still in force") {
      skip_reason = "cannot drop CAP_DAC_OVERRIDE here";
      return std::nullopt;
    }
    EXPECT_EQ(text.rfind("error: ", 0), std::string::npos) << text;
    try {
      return common::Json::parse(text);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << text;
      return std::nullopt;
    }
  }
};

bool lists(const common::Json& list, const std::string& path, const std::string& side,
           const std::string& reason) {
  for (const auto& e : list) {
    if (e["path"] == path && e["side"] == side && e["reason"] == reason) return true;
  }
  return false;
}

TEST(CaseMirrorUnreadable, UnreadableFileAndFolderAreSkippedByNameAndTheRestSyncsBothWays) {
  UnreadableEnv env;
  put(env.source / "a.pdf", "a", 1700000001);
  put(env.source / "b/secret.pdf", "secret", 1700000002);
  put(env.source / "c.pdf", "c", 1700000003);
  put(env.source / "locked/d.pdf", "d", 1700000004);
  put(env.source / "z.pdf", "z", 1700000005);
  ASSERT_EQ(::chmod((env.source / "b/secret.pdf").c_str(), 0), 0);
  ASSERT_EQ(::chmod((env.source / "locked").c_str(), 0), 0);

  std::string why;
  auto down = env.run("down", why);
  if (!down && !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ((*down)["copied_files"], 3);  // a.pdf, c.pdf and z.pdf: those after the failure too
  EXPECT_EQ((*down)["skipped_unreadable"], 2);
  EXPECT_TRUE(lists((*down)["unreadable"], "b/secret.pdf", "source", "permission"))
      << (*down)["unreadable"].dump();
  EXPECT_TRUE(lists((*down)["unreadable"], "locked/", "source", "permission"))
      << (*down)["unreadable"].dump();
  EXPECT_EQ((*down)["unreadable"][0]["detail"], "Permission denied");
  EXPECT_EQ((*down)["status"]["skipped_unreadable"], 2);
  ASSERT_TRUE(
      (*down)["case_summary"]["local_mirror_dir"].is_string());  // the first sync binds the mirror
  const fs::path mirror_dir = (*down)["case_summary"]["local_mirror_dir"].get<std::string>();
  EXPECT_EQ(read_file(mirror_dir / "z.pdf"), "z");
  EXPECT_FALSE(fs::exists(mirror_dir / "b/secret.pdf"));

  // The other way: an unreadable file of the mirror stays unsynced, the readable one goes.
  put(mirror_dir / "away/kept.pdf", "kept", 1700000100);
  put(mirror_dir / "away/new.pdf", "new", 1700000101);
  ASSERT_EQ(::chmod((mirror_dir / "away/kept.pdf").c_str(), 0), 0);
  auto back = env.run("back", why);
  ASSERT_TRUE(back.has_value()) << why;
  EXPECT_EQ((*back)["pushed_to_source"], 1);
  EXPECT_EQ((*back)["skipped_unreadable"], 3);  // the mirror's file and the source's two
  EXPECT_TRUE(lists((*back)["unreadable"], "away/kept.pdf", "mirror", "permission"))
      << (*back)["unreadable"].dump();
  EXPECT_EQ(read_file(env.source / "away/new.pdf"), "new");
  EXPECT_EQ((*back)["status"]["unsynced_local_files"], 1);
  auto release = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  EXPECT_KIND(release, "mirror.unsynced", {{"count", "1"}});
}

// --- paths the sync passes over ------------------------------------------------------------

TEST(CaseMirrorReport, PassedOverPathsAreNamedWithTheirReason) {
  FolderEnv env;
  const fs::path source = env.projects / "nas";
  fs::create_directories(env.home / "Documents");
  set_source(env, source);
  put(source / "a.pdf", "a", 1700000001);
  put(source / ".notes.md", "hidden", 1700000001);
  put(source / "work/tmp.pdf", "w", 1700000001);
  put(source / "x", "a file first", 1700000001);
  fs::create_symlink(source / "a.pdf", source / "link.pdf");
  put(source / ".DS_Store", "litter", 1700000001);
  auto first = mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a",
                                                std::nullopt, unflushed());
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path mirror_dir = *first->case_summary.local_mirror_dir;
  // The file x becomes a folder of the same name in the source folder.
  fs::remove(source / "x");
  put(source / "x/inner.pdf", "now a folder", 1700000002);
  auto r = mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a", std::nullopt,
                                            unflushed());
  ASSERT_TRUE(r.ok()) << r.error();
  const common::OJson j = mirror::to_json(*r);
  auto has = [&](const std::string& path, const std::string& side, const std::string& reason) {
    for (const auto& e : j["passed_over"]) {
      if (e["path"] == path && e["side"] == side && e["reason"] == reason) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(".notes.md", "source", "hidden")) << j["passed_over"].dump();
  EXPECT_TRUE(has("work", "source", "app_folder")) << j["passed_over"].dump();
  EXPECT_TRUE(has("link.pdf", "source", "link")) << j["passed_over"].dump();
  EXPECT_TRUE(has("x/inner.pdf", "mirror", "type_clash")) << j["passed_over"].dump();
  EXPECT_EQ(j["passed_over_count"], 4);  // litter such as .DS_Store is not reported
  EXPECT_EQ(j["status"]["passed_over"], 4);
  EXPECT_EQ(read_file(mirror_dir / "x"), "a file first");
}

}  // namespace
