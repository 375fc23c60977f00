// The offline-mirror commands through the dispatcher, on a real AppState, database and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dispatch.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::call;
using testing_support::FakeApp;
using testing_support::TempDir;

// source and mirror are siblings under folders, which must be declared above them. Only source is
// created; the mirror folder is left for the sync command to make.
struct MirrorCommandsEnv {
  TempDir vault_dir;
  TempDir folders;
  FakeApp app{vault_dir.path()};
  fs::path source = folders.path() / "nas";
  fs::path mirror = folders.path() / "mirror";

  MirrorCommandsEnv() {
    fs::create_directories(vault_dir.path() / "core");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "runtime" / "core" / "schema.sql",
                  vault_dir.path() / "core" / "schema.sql");
    EXPECT_TRUE(db::ensure_schema(app.app_state().get_db_path(), vault_dir.path()).ok());
    fs::create_directories(source);
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // sync reads it.
    std::ofstream(source / "a.pdf") << "a";
    auto c = db::open_conn(app.app_state().get_db_path());
    auto st = c->prepare("INSERT INTO cases (id, name, source_dir) VALUES ('case_a', '课题甲', ?1)");
    // Binding the path keeps any quote in it from ending the SQL text.
    st->bind(1, source.string());
    EXPECT_TRUE(st->run().ok());
  }
};

// Follows one mirror through its whole life; each step needs the state left by the one before.
TEST(MirrorCommands, SyncStatusSyncBackAndRelease) {
  MirrorCommandsEnv env;
  // The source holds one file, so one is copied. The chosen folder is stored with the project,
  // which is why the later calls pass only caseId.
  Answer a = call(env.app, "sync_case_offline_mirror",
                  {{"caseId", "case_a"}, {"customMirrorDir", env.mirror.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  auto j = common::Json::parse(a.text);
  EXPECT_EQ(j["copied_files"], 1);
  EXPECT_EQ(j["status"]["local_mirror_dir"], env.mirror.string());
  EXPECT_EQ(j["case_summary"]["local_mirror_dir"], env.mirror.string());

  // A file that exists only in the mirror, which the status must count as one unsynced file.
  std::ofstream(env.mirror / "offline.md") << "notes";
  Answer s = call(env.app, "get_case_mirror_status", {{"caseId", "case_a"}});
  ASSERT_TRUE(s.ok) << s.text;
  EXPECT_EQ(common::Json::parse(s.text)["unsynced_local_files"], 1);

  // Releasing is refused while the mirror holds work the source does not have, and the message
  // gives the count. The mirror has to survive the refusal, because the next step pushes that file
  // back.
  Answer refused = call(env.app, "release_case_offline_mirror", {{"caseId", "case_a"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("检测到本机离线镜像中有 1 份")) << refused.text;

  Answer b = call(env.app, "sync_mirror_back_to_source", {{"caseId", "case_a"}});
  ASSERT_TRUE(b.ok) << b.text;
  EXPECT_EQ(common::Json::parse(b.text)["pushed_to_source"], 1);

  // The same call succeeds now that nothing is unsynced. It clears the stored folder and deletes
  // the mirror, while the pushed notes stay in the source.
  Answer r = call(env.app, "release_case_offline_mirror", {{"caseId", "case_a"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(common::Json::parse(r.text)["local_mirror_dir"].is_null());
  EXPECT_FALSE(fs::exists(env.mirror));
  EXPECT_TRUE(fs::exists(env.source / "offline.md"));
}

TEST(MirrorCommands, CustomFolderAbsentOrNullMeansNone) {
  MirrorCommandsEnv env;
  // A missing key and an explicit null have to be accepted alike.
  for (common::Json args : {common::Json{{"caseId", "case_a"}},
                            common::Json{{"caseId", "case_a"}, {"customMirrorDir", nullptr}}}) {
    // With neither a stored nor a custom folder the default one is made (HOME of the test).
    Answer a = call(env.app, "sync_case_offline_mirror", args);
    ASSERT_TRUE(a.ok) << a.text;
  }
  // caseId, in contrast, is required, and leaving it out fails the call.
  Answer missing = call(env.app, "get_case_mirror_status", common::Json::object());
  EXPECT_FALSE(missing.ok);
}

}  // namespace
