#include "mirror/case_mirror.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../db/folder_test_env.h"
#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"
#include "files/folder_safety.h"

namespace {

using namespace db_test;

// The syncs here are not about durability: no flushing, which on a busy machine waits for
// every other writer of the file system too.
mirror::EngineOptions quick() {
  mirror::EngineOptions o;
  o.flush = false;
  return o;
}

struct MirrorEnv : FolderEnv {
  fs::path source = projects / "nas";
  MirrorEnv() {
    fs::create_directories(home / "Documents");
    fs::create_directories(source);
    set("UPDATE cases SET source_dir = '" + source.string() + "' WHERE id = 'case_a'");
  }
  void set(const std::string& sql) {
    auto c = open(vault.db);
    exec(c, sql);
  }
  mirror::CaseMirrorSyncResult sync(const std::optional<std::string>& custom = std::nullopt) {
    auto r = mirror::sync_case_offline_mirror(vault.db, vault.root, "case_a", custom, quick());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : mirror::CaseMirrorSyncResult{};
  }
  mirror::CaseMirrorSyncResult back() {
    auto r = mirror::sync_mirror_back_to_source(vault.db, vault.root, "case_a", quick());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : mirror::CaseMirrorSyncResult{};
  }
  fs::path default_mirror() { return home / "Documents/Vantrel_离线课题/课题甲_a"; }
};

TEST(CaseMirror, ProjectWithoutMirrorReportsNothingAndReleasesNothing) {
  FolderEnv env;
  auto s = mirror::get_case_mirror_status(env.vault.db, "case_a");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(
      mirror::to_json(*s).dump(),
      R"({"case_id":"case_a","source_dir":null,"source_online":false,"is_external_or_nas":false,)"
      R"("local_mirror_dir":null,"mirror_online":false,"mirror_synced_at":null,)"
      R"("mirror_file_count":0,"mirror_total_bytes":0,"unsynced_local_files":0,)"
      R"("source_seems_unmounted":false,"skipped_unreadable":0,"passed_over":0})");
  auto r = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "case_a");
  auto missing = mirror::get_case_mirror_status(env.vault.db, "case_nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_kind(), "db.no_rows");
  EXPECT_TRUE(missing.error().starts_with("研究课题不存在:")) << missing.error();
}

TEST(CaseMirror, ExternalOrNetworkSourceFolders) {
  FolderEnv env;
  struct Case {
    std::string source_dir;
    bool external;
    bool null_source;
  } cases[] = {
      {"/Volumes/Lab/课题", true, false},
      {"/Volumes", false, false},
      {"//server/share/x", true, false},
      {"\\\\server\\share", true, false},
      {"/media/someone/USB/课题", true, false},
      {env.home.string() + "/papers", false, false},
      {"   ", false, true},
  };
  for (const auto& c : cases) {
    auto conn = open(env.vault.db);
    auto st = conn.prepare("UPDATE cases SET source_dir = ?1 WHERE id = 'case_a'");
    st->bind(1, c.source_dir);
    ASSERT_TRUE(st->run().ok());
    auto s = mirror::get_case_mirror_status(env.vault.db, "case_a");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->is_external_or_nas, c.external) << c.source_dir;
    EXPECT_EQ(!s->source_dir.has_value(), c.null_source) << c.source_dir;
    if (c.null_source) {
      EXPECT_FALSE(s->source_online);
    }
  }
}

TEST(CaseMirror, DefaultFolderNames) {
  FolderEnv env;
  fs::create_directories(env.home / "Documents");
  const fs::path base = env.home / "Documents/Vantrel_离线课题";
  struct Case {
    std::string id, name, want;
  } cases[] = {
      {"case_3f9a1c0b77de", "a/b:c", "a_b_c_3f9a1c"},
      {"case_3f9a1c0b77de", "   ", "课题离线镜像_3f9a1c"},
      {"case_case_ab-c_d9", "x", "x_abcd9"},
      {"case_", "..", "课题离线镜像"},
      {"case_1", std::string(40, 'n') + "\x01", std::string(36, 'n') + "_1"},
      {"case_1", "名\t字", "名_字_1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirror::default_case_mirror_dir(env.vault.db, env.vault.root, c.id, c.name),
              base / c.want)
        << c.name;
  }
  fs::remove(env.home / "Documents");
  EXPECT_EQ(mirror::default_case_mirror_dir(env.vault.db, env.vault.root, "case_1", "n"),
            env.vault.db.parent_path() / "offline_mirrors/n_1");
}

TEST(CaseMirror, FirstSyncBindsTheDefaultFolderAndReportsTheStatus) {
  MirrorEnv env;
  put(env.source / "a.pdf", "aaa", 1700000001);
  put(env.source / "ch/b.pdf", "bb", 1700000002);
  auto r = env.sync();
  EXPECT_EQ(r.counts.copied_files, 2u);
  EXPECT_EQ(r.counts.pulled_from_source, 2u);
  EXPECT_EQ(r.counts.copied_bytes, 5u);
  EXPECT_EQ(r.case_summary.local_mirror_dir, env.default_mirror().string());
  EXPECT_TRUE(r.case_summary.mirror_synced_at.has_value());
  EXPECT_TRUE(r.status.mirror_online);
  EXPECT_EQ(r.status.mirror_file_count, 2u);
  EXPECT_EQ(r.status.mirror_total_bytes, 5u);
  EXPECT_EQ(r.status.unsynced_local_files, 0u);
  EXPECT_EQ(read_file(env.default_mirror() / "ch/b.pdf"), "bb");
  auto j = mirror::to_json(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"copied_files", "unchanged_files", "skipped_cloud_only",
                                            "pushed_to_source", "pulled_from_source",
                                            "conflict_renamed", "copied_bytes", "case_summary",
                                            "status", "skipped_unreadable", "unreadable",
                                            "passed_over_count", "passed_over", "waiting_files"}));
}

TEST(CaseMirror, WithoutDocumentsTheMirrorGoesBesideTheDatabaseInsideTheVault) {
  MirrorEnv env;
  fs::remove(env.home / "Documents");
  put(env.source / "a.pdf", "a");
  auto r = env.sync();
  const fs::path want = env.vault.db.parent_path() / "offline_mirrors/课题甲_a";
  EXPECT_EQ(r.case_summary.local_mirror_dir, files::canonical_or_same(want).string());
  EXPECT_EQ(read_file(want / "a.pdf"), "a");
}

TEST(CaseMirror, RefusalsChangeNothing) {
  MirrorEnv env;
  struct Case {
    std::optional<std::string> source;  // set first; nullopt keeps the bound one
    std::optional<std::string> custom;
    std::string want;  // the refusal's kind; its field "path" the folder asked (or the source)
  } cases[] = {
      {"  ", std::nullopt, "mirror.create_no_source"},
      {"/media/nobody/NAS/课题", std::nullopt, "mirror.source_unreachable"},
      {std::nullopt, "/Volumes/Ext/mirror", "mirror.external_drive"},
      {std::nullopt, "//server/share", "mirror.external_drive"},
      {std::nullopt, "/media/nobody/USB/mirror", "mirror.external_drive"},
      {std::nullopt, env.source.string(), "mirror.nested"},
      {std::nullopt, (env.source / "inner").string(), "mirror.nested"},
      {std::nullopt, env.projects.string(), "mirror.nested"},
      {std::nullopt, (env.home / "Documents").string(), "mirror.too_broad"},
  };
  for (const auto& c : cases) {
    if (c.source) {
      auto conn = open(env.vault.db);
      auto st = conn.prepare("UPDATE cases SET source_dir = ?1 WHERE id = 'case_a'");
      st->bind(1, *c.source);
      ASSERT_TRUE(st->run().ok());
    }
    auto r = mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a", c.custom);
    ASSERT_FALSE(r.ok()) << c.want;
    if (c.custom)
      EXPECT_KIND(r, c.want, {{"path", *c.custom}});
    else if (c.want == "mirror.source_unreachable")
      EXPECT_KIND(r, c.want, {{"path", *c.source}});
    else
      EXPECT_KIND(r, c.want, {});
    EXPECT_EQ(env.column("SELECT IFNULL(local_mirror_dir, 'none') FROM cases"), "none");
    env.set("UPDATE cases SET source_dir = '" + env.source.string() + "' WHERE id = 'case_a'");
  }
  EXPECT_FALSE(fs::exists("/Volumes/Ext/mirror"));
  auto missing =
      mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_x", std::nullopt);
  EXPECT_KIND(missing, "db.no_rows");
  auto back = mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_x");
  EXPECT_KIND(back, "db.no_rows");
}

TEST(CaseMirror, AFolderArgumentThatIsNotACleanAbsolutePathIsRefusedBeforeAnythingIsMade) {
  MirrorEnv env;
  // A relative folder would land where the process happens to run: run in a folder of our own.
  const fs::path work = env.projects / "work" / "cwd";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  using namespace std::string_literals;
  const std::string nul = (env.projects / "m_nul").string() + "\0.txt"s;
  const std::string parent = (env.projects / "sub/../up").string();
  struct Case {
    std::string custom;
    std::string kind;  // the path check's refusal, kept under the mirror's words
    common::ErrorFields fields;
  } cases[] = {
      {nul, "output.nul", {}},
      {"relmirror", "output.relative", {{"path", "relmirror"}}},
      {"../x", "output.relative", {{"path", "../x"}}},
      {parent, "output.parent_reference", {{"path", parent}}},
  };
  for (const auto& c : cases) {
    auto r = mirror::sync_case_offline_mirror(env.vault.db, env.vault.root, "case_a", c.custom);
    ASSERT_FALSE(r.ok()) << c.kind;
    EXPECT_KIND(r, c.kind, c.fields);
    EXPECT_TRUE(r.error().starts_with(mirror::mirror_dir_invalid_text(""))) << r.error();
    EXPECT_EQ(env.column("SELECT IFNULL(local_mirror_dir, 'none') FROM cases"), "none");
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_FALSE(fs::exists(work.parent_path() / "x"));
  EXPECT_FALSE(fs::exists(env.projects / "m_nul"));
  EXPECT_FALSE(fs::exists(env.projects / "up"));
  EXPECT_FALSE(fs::exists(env.projects / "sub"));
}

TEST(CaseMirror, ReleaseRefusesWhileFilesAreUnsyncedThenFreesTheSyncedOnes) {
  MirrorEnv env;
  put(env.source / "a.pdf", "a");
  env.sync();
  put(env.default_mirror() / "offline.pdf", "new");
  auto refused = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  EXPECT_KIND(refused, "mirror.unsynced", {{"count", "1"}});
  EXPECT_TRUE(fs::exists(env.default_mirror() / "offline.pdf"));
  EXPECT_NE(env.column("SELECT IFNULL(local_mirror_dir, '') FROM cases"), "");

  auto back = env.back();
  EXPECT_EQ(back.counts.pushed_to_source, 1u);
  EXPECT_EQ(back.status.unsynced_local_files, 0u);
  EXPECT_EQ(read_file(env.source / "offline.pdf"), "new");
  auto released = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  ASSERT_TRUE(released.ok()) << released.error();
  EXPECT_FALSE(released->local_mirror_dir.has_value());
  EXPECT_FALSE(released->mirror_synced_at.has_value());
  EXPECT_FALSE(fs::exists(env.default_mirror()));
  EXPECT_EQ(read_file(env.source / "a.pdf"), "a");
}

TEST(CaseMirror, ABroadFolderIsUnboundButNeverDeleted) {
  MirrorEnv env;
  const fs::path docs = env.home / "Documents";
  put(docs / "mine.pdf", "mine", 1700000001);
  write_file(docs / ".vt_mirror_baseline.json", R"({"files": {"mine.pdf": [4, 1700000001]}})");
  env.set("UPDATE cases SET local_mirror_dir = '" + docs.string() + "' WHERE id = 'case_a'");
  auto r = mirror::release_case_offline_mirror(env.vault.db, env.vault.root, "case_a");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->local_mirror_dir.has_value());
  EXPECT_EQ(read_file(docs / "mine.pdf"), "mine");
}

TEST(CaseMirror, SyncBackRepointsStoredPathsToTheSourceFileWithTheSameContent) {
  MirrorEnv env;
  put(env.source / "ch1/a.pdf", "v1", 1700000001);
  put(env.source / "ch1/b.pdf", "b1", 1700000001);
  env.sync();
  const fs::path m = env.default_mirror();
  put(m / "ch1/new.pdf", "offline", 1700000100);    // pushed: same path
  put(m / "ch1/b.pdf", "mirror edit", 1700000200);  // conflict: its conflict copy
  put(env.source / "ch1/b.pdf", "source edit", 1700000150);
  put(m / "ch1/a.pdf", "mirror a", 1700000300);  // mirror changed, source gone below
  env.set(
      "INSERT INTO raw_files (id, case_id, file_rel_path) VALUES "
      "('r1', 'case_a', '" +
      (m / "ch1/new.pdf").string() +
      "'), "
      "('r2', 'case_a', '" +
      (m / "ch1/b.pdf").string() +
      "'), "
      "('r3', 'case_a', '" +
      (m / "ch1/missing.pdf").string() +
      "'), "
      "('r4', 'case_a', 'out/vault/copies/x.pdf'), "
      "('r5', 'case_a', '" +
      (m / "ch1/../../x.pdf").string() + "')");
  fs::remove(env.source / "ch1/a.pdf");
  env.set(
      "INSERT INTO raw_files (id, case_id, file_rel_path) VALUES "
      "('r6', 'case_a', '" +
      (m / "ch1/a.pdf").string() + "')");
  auto r = env.back();
  EXPECT_EQ(r.counts.conflict_renamed, 1u);
  auto path_of = [&](const std::string& id) {
    return env.column("SELECT file_rel_path FROM raw_files WHERE id = '" + id + "'");
  };
  EXPECT_EQ(path_of("r1"), (env.source / "ch1/new.pdf").string());
  EXPECT_EQ(path_of("r2"), (env.source / "ch1/b_外出新增.pdf").string());
  EXPECT_EQ(path_of("r3"), (m / "ch1/missing.pdf").string());
  EXPECT_EQ(path_of("r4"), "out/vault/copies/x.pdf");
  // a.pdf was pushed back into the source folder (it was missing there): same content.
  EXPECT_EQ(path_of("r6"), (env.source / "ch1/a.pdf").string());
  EXPECT_NE(env.column("SELECT IFNULL(mirror_synced_at, '') FROM cases"), "");
}

TEST(CaseMirror, SyncBackPreconditions) {
  MirrorEnv env;
  auto none = mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_a");
  EXPECT_KIND(none, "mirror.no_mirror");
  env.set("UPDATE cases SET local_mirror_dir = '" + (env.projects / "gone").string() + "'");
  auto gone = mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_a");
  EXPECT_KIND(gone, "mirror.mirror_missing", {{"path", (env.projects / "gone").string()}});
  env.set("UPDATE cases SET source_dir = '/media/nobody/NAS/x'");
  auto offline = mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_a");
  EXPECT_KIND(offline, "mirror.source_offline", {{"path", "/media/nobody/NAS/x"}});
  env.set("UPDATE cases SET source_dir = NULL");
  auto unbound = mirror::sync_mirror_back_to_source(env.vault.db, env.vault.root, "case_a");
  EXPECT_KIND(unbound, "mirror.no_source");
}

TEST(CaseMirror, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using M = mirror::MirrorError;
  check_error_kinds([](M k, const common::ErrorFields& f) { return mirror::mirror_error(k, f); },
                    left);
  EXPECT_EQ(mirror::mirror_unsynced_refusal_text(3),
            mirror::mirror_error(M::kUnsynced, {{"count", "3"}}).text);
}

}  // namespace
