#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "state/app_state.h"
#include "state/runtime_sync.h"
#include "state/settings_file.h"
#include "state_test_util.h"

namespace {

namespace fs = std::filesystem;
using state_test::read_file;
using state_test::ScopedEnv;
using state_test::TempDir;
using state_test::write_file;

// Every variable discovery reads, cleared for the test and restored after it.
struct CleanEnv {
  ScopedEnv env;
  CleanEnv() {
    for (const char* name : {"VANTREL_VAULT_ROOT", "PM_VAULT_ROOT", "VANTREL_DB_PATH", "PM_DB_PATH",
                             "HOME", "USERPROFILE", "XDG_DATA_HOME"})
      env.set(name, std::nullopt);
  }
};

// An installed application: <root>/app/bin/vantrel with its runtime beside it.
struct Install {
  TempDir tmp;
  fs::path exe = tmp.path() / "app" / "bin" / "vantrel";
  fs::path res = tmp.path() / "app" / "bin" / "runtime";
  fs::path home = tmp.path() / "home";
  fs::path vault = home / ".local" / "share" / "Vantrel";

  explicit Install(const char* stamp = "1.2.3+abc\n") {
    write_file(res / "core" / "schema.sql", "CREATE TABLE t(x);");
    write_file(res / "core" / "zip_extract.py", "# zip");
    write_file(res / "core" / "__pycache__" / "zip_extract.pyc", "bytecode");
    write_file(res / "core" / ".DS_Store", "finder");
    write_file(res / "engines" / "vlm-scan-transcription" / "scripts" / "runner.py", "# run");
    write_file(res / "engines" / "vlm-scan-transcription" / "scripts" / "local_ocr.py", "# ocr");
    fs::create_symlink("/etc/passwd", res / "core" / "linked.txt");
    fs::create_directory_symlink(tmp.path(), res / "engines" / "loop");
    ::chmod((res / "core" / "zip_extract.py").c_str(), 0750);
    if (stamp) write_file(res / "runtime_stamp.txt", stamp);
    fs::create_directories(home);
  }
};

TEST(Discover, InstalledFirstStartCopiesTheRuntime) {
  CleanEnv clean;
  Install in;
  clean.env.set("HOME", in.home.string());
  write_file(in.res / "python" / "bin" / "python3", "");

  auto app = state::AppState::discover_from(in.exe, std::nullopt);
  EXPECT_EQ(app->vault_root(), in.vault);
  EXPECT_EQ(app->get_db_path(), in.vault / "out" / "vault" / "vantrel.db");
  EXPECT_EQ(app->python_path(), in.res / "python" / "bin" / "python3");
  EXPECT_TRUE(fs::is_directory(in.vault / "out" / "vault"));
  EXPECT_EQ(read_file(in.vault / "core" / "schema.sql"), "CREATE TABLE t(x);");
  EXPECT_TRUE(
      fs::exists(in.vault / "engines" / "vlm-scan-transcription" / "scripts" / "local_ocr.py"));
  EXPECT_EQ(read_file(in.vault / ".runtime_stamp"), "1.2.3+abc\n");
  EXPECT_EQ(fs::status(in.vault / "core" / "zip_extract.py").permissions() & fs::perms::all,
            fs::perms(0750));
  // Not copied: caches, Finder files, symbolic links.
  EXPECT_FALSE(fs::exists(in.vault / "core" / "__pycache__"));
  EXPECT_FALSE(fs::exists(in.vault / "core" / ".DS_Store"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(in.vault / "core" / "linked.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(in.vault / "engines" / "loop")));
  // Nothing is written to the settings file at start-up.
  EXPECT_FALSE(fs::exists(in.vault / state::kSettingsFileName));
  EXPECT_EQ(app->get_settings().active_profile_id, "prof_primary");
}

TEST(Discover, XdgDataHomeMovesTheDefaultVault) {
  CleanEnv clean;
  Install in;
  clean.env.set("HOME", in.home.string());
  clean.env.set("XDG_DATA_HOME", (in.tmp.path() / "xdg").string());
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->vault_root(),
            in.tmp.path() / "xdg" / "Vantrel");
  clean.env.set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->vault_root(), in.vault);
  clean.env.set("XDG_DATA_HOME", "");
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->vault_root(), in.vault);
}

TEST(Discover, UserprofileAndTheWorkingDirectoryAreTheLastFallbacks) {
  CleanEnv clean;
  Install in;
  clean.env.set("USERPROFILE", in.home.string());
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->vault_root(), in.vault);

  clean.env.set("USERPROFILE", std::nullopt);
  const fs::path before = fs::current_path();
  fs::create_directories(in.tmp.path() / "cwd");
  fs::current_path(in.tmp.path() / "cwd");
  auto app = state::AppState::discover_from(in.exe, std::nullopt);
  fs::current_path(before);
  EXPECT_EQ(app->vault_root(), fs::path(".") / ".local" / "share" / "Vantrel");
  EXPECT_TRUE(
      fs::exists(in.tmp.path() / "cwd" / ".local" / "share" / "Vantrel" / "core" / "schema.sql"));
}

TEST(Discover, VaultVariableSkipsCopyAndShippedInterpreter) {
  CleanEnv clean;
  Install in;
  const fs::path vault = in.tmp.path() / "custom-vault";
  fs::create_directories(vault);
  clean.env.set("HOME", in.home.string());
  clean.env.set("VANTREL_VAULT_ROOT", vault.string());
  clean.env.set("PM_VAULT_ROOT", (in.tmp.path() / "pm").string());
  write_file(in.res / "python" / "bin" / "python3", "");

  auto app = state::AppState::discover_from(in.exe, std::nullopt);
  EXPECT_EQ(app->vault_root(), vault);
  EXPECT_EQ(app->python_path(), "python3");
  EXPECT_EQ(app->get_db_path(), vault / "out" / "vault" / "vantrel.db");
  EXPECT_TRUE(fs::is_empty(vault));
  EXPECT_FALSE(fs::exists(in.vault));

  write_file(vault / ".venv" / "bin" / "python", "");
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->python_path(),
            vault / ".venv" / "bin" / "python");

  clean.env.set("VANTREL_VAULT_ROOT", std::nullopt);
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->vault_root(),
            in.tmp.path() / "pm");
}

TEST(Discover, DatabaseVariables) {
  CleanEnv clean;
  Install in;
  clean.env.set("HOME", in.home.string());
  clean.env.set("VANTREL_DB_PATH", "/elsewhere/a.db");
  clean.env.set("PM_DB_PATH", "/elsewhere/b.db");
  auto app = state::AppState::discover_from(in.exe, std::nullopt);
  EXPECT_EQ(app->get_db_path(), "/elsewhere/a.db");
  EXPECT_TRUE(fs::is_directory(in.vault / "out" / "vault"));
  clean.env.set("VANTREL_DB_PATH", std::nullopt);
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->get_db_path(), "/elsewhere/b.db");
  clean.env.set("PM_DB_PATH", "");  // an empty value is a value
  EXPECT_EQ(state::AppState::discover_from(in.exe, std::nullopt)->get_db_path(), "");
}

TEST(Discover, SettingsComeFromTheVault) {
  CleanEnv clean;
  TempDir vault;
  clean.env.set("VANTREL_VAULT_ROOT", vault.path().string());
  write_file(vault.path() / state::kSettingsFileName, R"({"ui_lang": "ja"})");
  auto app = state::AppState::discover();  // the real entry point, confined to the temp vault
  EXPECT_EQ(app->vault_root(), vault.path());
  EXPECT_EQ(app->get_settings().ui_lang, "ja");
}

TEST(Discover, UnpackagedRunUsesTheDevelopmentRootElseTheWorkingDirectory) {
  CleanEnv clean;
  TempDir tmp;
  const fs::path exe = tmp.path() / "build" / "vantrel";  // no runtime beside it
  const fs::path dev = tmp.path() / "src";
  fs::create_directories(dev);
  EXPECT_EQ(state::AppState::discover_from(exe, dev)->vault_root(), fs::current_path());
  write_file(dev / "core" / "schema.sql", "");
  EXPECT_EQ(state::AppState::discover_from(exe, dev)->vault_root(), dev);
  EXPECT_EQ(state::AppState::discover_from(std::nullopt, dev)->vault_root(), dev);
  EXPECT_FALSE(fs::exists(dev / "out"));
}

TEST(Discover, ResourceFolderCandidatesInOrder) {
  TempDir tmp;
  const fs::path exe = tmp.path() / "Contents" / "MacOS" / "vantrel";
  EXPECT_EQ(state::find_resource_dir(exe), std::nullopt);
  write_file(tmp.path() / "Contents" / "MacOS" / "runtime" / "core" / "schema.sql", "");
  EXPECT_EQ(state::find_resource_dir(exe), tmp.path() / "Contents" / "MacOS" / "runtime");
  write_file(tmp.path() / "Contents" / "MacOS" / "resources" / "runtime" / "core" / "schema.sql",
             "");
  EXPECT_EQ(state::find_resource_dir(exe),
            tmp.path() / "Contents" / "MacOS" / "resources" / "runtime");
  write_file(tmp.path() / "Contents" / "Resources" / "runtime" / "core" / "schema.sql", "");
  EXPECT_EQ(state::find_resource_dir(exe), tmp.path() / "Contents" / "Resources" / "runtime");
  EXPECT_EQ(state::find_resource_dir(std::nullopt), std::nullopt);
}

TEST(RuntimeSync, MatchingStampsSkipTheCopyUnlessAMarkerIsMissing) {
  Install in("1.2.3+abc\n");
  fs::create_directories(in.vault);
  state::sync_runtime(in.res, in.vault);
  write_file(in.vault / "core" / "user_added.py", "mine");
  write_file(in.vault / ".runtime_stamp", "  1.2.3+abc\r\n");  // same stamp, other white space
  write_file(in.vault / state::kSettingsFileName, "{}");

  state::sync_runtime(in.res, in.vault);
  EXPECT_TRUE(fs::exists(in.vault / "core" / "user_added.py"));
  EXPECT_EQ(read_file(in.vault / ".runtime_stamp"), "  1.2.3+abc\r\n");

  fs::remove(in.vault / "engines" / "vlm-scan-transcription" / "scripts" / "local_ocr.py");
  state::sync_runtime(in.res, in.vault);
  EXPECT_FALSE(fs::exists(in.vault / "core" / "user_added.py"));
  EXPECT_TRUE(
      fs::exists(in.vault / "engines" / "vlm-scan-transcription" / "scripts" / "local_ocr.py"));
  EXPECT_EQ(read_file(in.vault / ".runtime_stamp"), "1.2.3+abc\n");
  EXPECT_EQ(read_file(in.vault / state::kSettingsFileName), "{}");  // the rest is never touched

  write_file(in.res / "runtime_stamp.txt", "1.2.4\n");
  write_file(in.vault / "core" / "user_added.py", "mine");
  state::sync_runtime(in.res, in.vault);
  EXPECT_FALSE(fs::exists(in.vault / "core" / "user_added.py"));
  EXPECT_EQ(read_file(in.vault / ".runtime_stamp"), "1.2.4\n");
}

TEST(RuntimeSync, WithoutAShippedStampTheCopyRunsEveryTime) {
  Install in(nullptr);
  fs::create_directories(in.vault);
  state::sync_runtime(in.res, in.vault);
  EXPECT_TRUE(fs::exists(in.vault / "core" / "schema.sql"));
  EXPECT_FALSE(fs::exists(in.vault / ".runtime_stamp"));
  write_file(in.vault / "core" / "user_added.py", "mine");
  state::sync_runtime(in.res, in.vault);
  EXPECT_FALSE(fs::exists(in.vault / "core" / "user_added.py"));
  EXPECT_FALSE(fs::exists(in.vault / ".runtime_stamp"));
}

TEST(CopyDirRecursive, Failures) {
  TempDir tmp;
  auto r = state::copy_dir_recursive(tmp.path() / "absent", tmp.path() / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "读取目录失败 " + (tmp.path() / "absent").string() + ": No such file or directory");

  write_file(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "src");
  r = state::copy_dir_recursive(tmp.path() / "src", tmp.path() / "file" / "sub");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("创建目录失败 " + (tmp.path() / "file" / "sub").string() + ": ", 0),
            0u);

  // A file that cannot be copied (a folder of that name is in the way) names the source.
  write_file(tmp.path() / "src" / "a.txt", "a");
  fs::create_directories(tmp.path() / "dst" / "a.txt");
  r = state::copy_dir_recursive(tmp.path() / "src", tmp.path() / "dst");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("复制文件失败 " + (tmp.path() / "src" / "a.txt").string() + ": ", 0),
            0u);
}

TEST(PlatformPaths, AppDataDir) {
  CleanEnv clean;
  clean.env.set("HOME", "/home/someone");
  EXPECT_EQ(platform::app_data_dir("Vantrel"), "/home/someone/.local/share/Vantrel");
  clean.env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(platform::app_data_dir("Vantrel"), "/data/Vantrel");
  clean.env.set("XDG_DATA_HOME", std::nullopt);
  clean.env.set("HOME", "\xff\xfe");  // not valid text: counts as unset
  clean.env.set("USERPROFILE", "/profile");
  EXPECT_EQ(platform::home_dir(), "/profile");
}

}  // namespace
